// The least a console program can do: the floor for timing the tool's start.
int main()
{
    return 0;
}
