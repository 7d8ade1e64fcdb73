#include "app/DllSearch.h"
#include "app/RunTool.h"

int main(int argc, char* argv[])
{
    addin::RestrictDllSearch();
    return addin::RunTool({argc, argv});
}
