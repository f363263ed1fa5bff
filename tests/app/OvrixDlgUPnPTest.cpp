/*
 * Drives the dialog's UPnP port mapping with scripted implementations and judges it by the
 * captured log, the attempt counts and the stored preference. Each test builds a dialog, installs
 * implementations through UseImplementations and calls RequestUPnPMappings; the posted result or
 * the time-out then decides whether the dialog tries the next one, warns or goes on to connect.
 * The clock is frozen, so the time-out runs out when a test advances it and not by waiting.
 * Outcomes are awaited with WaitUntil before the remaining checks are made.
 */
#include "LogCapture.h"
#include "TestWait.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "platform/Clock.h"
#include "services/upnp/UPnPImpl.h"
#include "services/upnp/UPnPImplList.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>

namespace
{
const QString TRYING = QStringLiteral("Trying to setup port forwardings with UPnP...");
const QString FAILED =
    QStringLiteral("UPnP failed to setup port forwardings, please foward those ports manually if necessary!");
const QString NO_MORE = QStringLiteral("No more available UPnP implementations left");
const QString DELAYED = QStringLiteral("Connecting to the network is delayed, because UPnP is still busy");
const QString WAIT = QStringLiteral("Please wait some seconds, Ovrix will connect as soon as UPnP finished.");

enum class EAnswer
{
    Success,
    Failure,
    // Never answers: the dialog's time-out has to.
    Silence,
};

// An implementation that answers each attempt at once as it was told, and counts its attempts.
class CScriptedImpl final : public CUPnPImpl
{
public:
    // The counter is held by reference, so the test can still read it after ownership of this
    // object has passed to the list. It must outlive the object.
    CScriptedImpl(int32_t implementationID, EAnswer how, int& attemptCount)
        : id(implementationID), answer(how), attempts(attemptCount)
    {
    }
    void StartDiscovery(uint16_t tcp, uint16_t udp, uint16_t web) override
    {
        ++attempts;
        state->tcpPort = tcp;
        state->udpPort = udp;
        state->webPort = web;
        state->refreshRun = false;
        // A silent implementation also ends up as NotMapped here, but posts nothing, so the dialog
        // is left waiting until Answer() or the time-out.
        state->mappingState = answer == EAnswer::Success ? Mapped : NotMapped;
        if (answer != EAnswer::Silence)
            PostResult();
    }
    bool RefreshMappings() override { return false; }
    void StopAsyncFind() override {}
    void DeletePorts() override {}
    bool IsReady() override { return true; }
    int32_t GetImplementationID() const override { return id; }
    // A late answer of a silent one.
    void Answer(bool success)
    {
        // The state is set before posting, as in StartDiscovery, so that whoever handles the
        // result finds the new state.
        state->mappingState = success ? Mapped : NotMapped;
        PostResult();
    }

private:
    int32_t id;
    EAnswer answer;
    int& attempts;
};

class OvrixDlgUPnPTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, because the values below are written into the store it
        // prepares.
        PreferenceStoreTest::SetUp();
        CPreferenceStore::SetValue(EPref::Port, 4662);
        CPreferenceStore::SetValue(EPref::UDPPort, 4672);
        CPreferenceStore::SetValue(EPref::UPnPEnableUPnP, 1);
        // Starting from 0 makes a change visible when implementation 1 is the one that works.
        CPreferenceStore::SetValue(EPref::UPnPLastWorkingImplementation, 0);
        // Connecting touches no network here.
        CPreferenceStore::SetValue(EPref::NetworkED2K, 0);
        CPreferenceStore::SetValue(EPref::NetworkKademlia, 0);
        CClock::Freeze(1000, 1'750'000'000);
    }
    void TearDown() override
    {
        // The scripted list is taken out of the global instance here, so that no later test meets
        // implementations counting into this fixture's array.
        UPnPImplList::SetInstance(nullptr);
        CClock::Release();
        PreferenceStoreTest::TearDown();
    }
    // The list of implementations 0, 1, … answering as given; returns the first.
    CScriptedImpl* UseImplementations(std::initializer_list<EAnswer> answers)
    {
        // The id doubles as the index into attempts, so at most three answers may be given, and at
        // least one, because front() needs an element.
        std::list<std::unique_ptr<CUPnPImpl>> implementations;
        int32_t id = 0;
        for (const EAnswer answer : answers)
        {
            implementations.push_back(std::make_unique<CScriptedImpl>(id, answer, attempts[size_t(id)]));
            ++id;
        }
        // The plain pointer is taken before the list is moved away. It stays valid afterwards,
        // since moving the list hands over the owning pointers and leaves the objects where they
        // are.
        auto* first = static_cast<CScriptedImpl*>(implementations.front().get());
        UPnPImplList::SetInstance(std::make_unique<UPnPImplList>(std::move(implementations)));
        return first;
    }

    // Attempts per implementation id, zero for each new test because the fixture is built anew.
    int attempts[3] = {};
};

TEST_F(OvrixDlgUPnPTest, AFailureWithAnUntriedImplementationLeftRetriesWithoutAWarningAndTheLastOneWarns)
{
    CLogCapture log;
    CovrixDlg dialog;
    UseImplementations({EAnswer::Failure, EAnswer::Failure});
    dialog.RequestUPnPMappings(true, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(FAILED); }));
    // One attempt each shows that the dialog moved from implementation 0 to 1 and did not ask
    // either of them twice. The TRYING line still appears once, so the retry is not announced as a
    // new run.
    EXPECT_EQ(attempts[0], 1);
    EXPECT_EQ(attempts[1], 1);
    EXPECT_EQ(log.lines.count(TRYING), 1);
    EXPECT_EQ(log.problems.count(FAILED), 1) << log.lines.join(u'\n').toStdString();
    EXPECT_LT(log.lines.indexOf(NO_MORE), log.lines.indexOf(FAILED));
    EXPECT_FALSE(dialog.IsUPnPTimerPending());
}

TEST_F(OvrixDlgUPnPTest, AFailureThenASuccessStoresTheWorkingImplementationAndLogsBothPorts)
{
    CLogCapture log;
    CovrixDlg dialog;
    UseImplementations({EAnswer::Failure, EAnswer::Success});
    dialog.RequestUPnPMappings(true, 0, 0);
    const QString success = QStringLiteral("UPnP successfully set up forwardings for ports 4662 (TCP) and 4672 (UDP)");
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(success); })) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
    // Implementation 0 failed and 1 succeeded, so the stored id moves from 0 to 1.
    EXPECT_EQ(thePrefs.GetInt(EPref::UPnPLastWorkingImplementation), 1);
    EXPECT_FALSE(dialog.IsUPnPTimerPending());
}

TEST_F(OvrixDlgUPnPTest, ATimeOutIsAFailureThatTriesNoOtherImplementation)
{
    CLogCapture log;
    CovrixDlg dialog;
    // The second implementation would succeed if asked, so its count of 0 at the end proves that a
    // time-out, unlike a reported failure, does not lead to a retry.
    UseImplementations({EAnswer::Silence, EAnswer::Success});
    dialog.RequestUPnPMappings(true, 0, 0);
    ASSERT_TRUE(dialog.IsUPnPTimerPending());
    // A new run is refused while one waits.
    dialog.RequestUPnPMappings(true, 0, 0);
    EXPECT_EQ(attempts[0], 1);
    // One millisecond short of the limit nothing may happen, even with events running for a while;
    // the single millisecond added below then reaches the limit.
    CClock::Advance(CovrixDlg::UPNP_MAPPING_TIMEOUT_MS - 1);
    RunEventsFor(100);
    EXPECT_FALSE(log.Contains(FAILED));
    CClock::Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(FAILED); }));
    EXPECT_EQ(attempts[1], 0);
    EXPECT_FALSE(log.Contains(NO_MORE));
    EXPECT_FALSE(dialog.IsUPnPTimerPending());
}

TEST_F(OvrixDlgUPnPTest, AConnectWhileUPnPIsBusyWaitsForItsResultOnce)
{
    CLogCapture log;
    CovrixDlg dialog;
    CScriptedImpl* silent = UseImplementations({EAnswer::Silence});
    dialog.RequestUPnPMappings(true, 0, 0);
    dialog.ConnectNetworks();
    EXPECT_TRUE(log.Contains(DELAYED));
    EXPECT_TRUE(log.Contains(WAIT));
    // The list is searched for a line that equals "Connecting" as a whole, so the DELAYED text,
    // which begins with the same word, does not match.
    EXPECT_FALSE(log.lines.contains(QStringLiteral("Connecting")));
    ASSERT_TRUE(dialog.IsUPnPTimerPending());

    // The late success releases the connect that was held back. The delay notice must not be
    // logged a second time when that happens.
    silent->Answer(true);
    ASSERT_TRUE(WaitUntil([&] { return log.lines.contains(QStringLiteral("Connecting")); }));
    EXPECT_EQ(log.lines.filter(DELAYED).size(), 1);
    EXPECT_FALSE(dialog.IsUPnPTimerPending());
}
} // namespace
