#pragma once

// The main() of every test: the application object made as the program makes it (attributes, title), then
// the test object's functions. Tests that need the program's windows make an AppWindows (app/Startup.h).

#include "app/OrvaneApplication.h"
#include "app/Startup.h"

#include <QTest>

#include <memory>

#define ORVANE_TEST_MAIN(TestObject)                                                                                   \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        const std::unique_ptr<orvane::OrvaneApplication> app = orvane::createApplication(argc, argv);                  \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
