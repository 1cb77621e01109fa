// main() of the window tests: the application object lives for the whole run,
// and the default error report is recorded instead of shown.

#include "Application.h"
#include "support/ReportedErrors.h"

#include <gtest/gtest.h>

namespace tessvik::testing {

std::vector<std::pair<QString, QString>> &reportedErrors()
{
    static std::vector<std::pair<QString, QString>> errors;
    return errors;
}

} // namespace tessvik::testing

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Off screen unless a display is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tessvik::TApplication application(argc, argv);
    tessvik::TApplication::setErrorReport([](const QString &title, const QString &text) {
        tessvik::testing::reportedErrors().emplace_back(title, text);
    });
    return RUN_ALL_TESTS();
}
