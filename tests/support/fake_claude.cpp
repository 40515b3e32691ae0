// A stand-in for the claude command-line tool, used by the tests.
int main()
{
    return 0;
}
