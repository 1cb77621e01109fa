// SPDX-License-Identifier: MIT
// main() of the window tests: the application object lives for the whole run,
// and the default error report is recorded instead of shown.

#include "Application.h"
#include "support/ReportedErrors.h"

#include <QFile>
#include <QTemporaryDir>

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
    // Settings a window remembers go to a folder of the test run's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // Off screen unless a display is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tessvik::TApplication application(argc, argv);
    tessvik::TApplication::setErrorReport([](const QString &title, const QString &text) {
        tessvik::testing::reportedErrors().emplace_back(title, text);
    });
    return RUN_ALL_TESTS();
}
