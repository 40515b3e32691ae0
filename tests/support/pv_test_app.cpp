// The program exactly as shipped, except for the addresses the build fixes:
// PV_TEST_TELEGRAM_API_SERVER and PV_TEST_MAKER_API_SERVER point it at the
// tests' local fakes. Used by the end-to-end tests and the benchmarks.

#include "runner/Program.h"

int main(int argc, char *argv[])
{
    AppOptions options;
    if (qEnvironmentVariableIsSet("PV_TEST_TELEGRAM_API_SERVER"))
        options.bots.telegramApiServer = QUrl(qEnvironmentVariable("PV_TEST_TELEGRAM_API_SERVER"));
    if (qEnvironmentVariableIsSet("PV_TEST_MAKER_API_SERVER"))
        options.update.apiServer = qEnvironmentVariable("PV_TEST_MAKER_API_SERVER");
    return runProgram(argc, argv, options);
}
