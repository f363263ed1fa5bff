#include "TestServices.h"
#include "core/registry/ServiceRegistry.h"
#include "core/log/LogService.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/known/Known2File.h"
#include "files/partfile/DownloadServices.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

namespace
{
// The tests of a suite share a process; each still starts from what a fresh process has: the environment it began
// with, an empty services registry, no settings read, the log and the clock untouched.
class CFreshProcessState final : public ::testing::EmptyTestEventListener
{
public:
    CFreshProcessState()
    {
        for (const char* name : VARIABLES)
            saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }

    void OnTestStart(const ::testing::TestInfo&) override { Reset(); }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (const auto& [name, value] : saved)
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        tzset();
        Reset();
    }

private:
    static void Reset()
    {
        CTestServices::TakeDownAll();
        theApp.SetAppState(APP_STATE_RUNNING);
        CPreferenceStore::ForgetAll();
        CLogService::Instance().SetSink(nullptr);
        CLogService::Instance().SetOptions({});
        CLogService::Instance().CloseFiles();
        CLogService::Instance().Queue().Clear();
        CLanguages::Instance().FreeLanguageModule();
        CLanguages::Instance().SetLanguageId(0);
        DownloadServices() = {};
        CKnown2File::SetFolder({});
        CClock::Release();
    }

    static constexpr const char* VARIABLES[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TZ"};
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
};
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A test that checks real windows runs the suite again inside a virtual X display and asks for it.
    if (!qEnvironmentVariableIsSet("OVRIX_TEST_ON_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtimeDir;
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toUtf8());
    // The settings and files the tests write go to a home of this run's own, never to the user's, and parallel
    // test processes never read each other's. A run started by a test inside a display keeps its parent's home.
    QTemporaryDir home;
    if (!qEnvironmentVariableIsSet("OVRIX_TEST_HOME"))
    {
        qputenv("OVRIX_TEST_HOME", home.path().toUtf8());
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toUtf8());
        qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral(".cache")).toUtf8());
    }
    QApplication app(argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CFreshProcessState);
    return RUN_ALL_TESTS();
}
