#include "commands/RunContext.h"

#include "commands/Catalog.h"
#include "commands/Output.h"
#include "windows/ProcessFacts.h"

namespace addin {

namespace {

// A fact that could not be read refuses nothing: the command goes on as it
// would have without the check.
bool RefuseSessionZero(const ProcessFacts& facts)
{
    if (facts.sessionKnown && facts.sessionId == 0) {
        PrintOutput("%s", sessionZeroLine);
        return true;
    }
    return false;
}

}  // namespace

bool RefuseOutsideUserSession()
{
    return RefuseSessionZero(CurrentProcessFacts());
}

bool RefuseOutsideUserAccount()
{
    const ProcessFacts facts = CurrentProcessFacts();
    if (RefuseSessionZero(facts)) {
        return true;
    }
    if (facts.accountKnown && facts.localSystem) {
        PrintOutput("%s", localSystemLine);
        return true;
    }
    return false;
}

}  // namespace addin
