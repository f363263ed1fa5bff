#pragma once

#include "TestFiles.h"
#include "core/settings/PreferenceStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The folder table is resolved once per process, so every test of the store in a process shares one home folder;
// each test starts from an empty configuration folder and the defaults.
class PreferenceStoreTest : public ::testing::Test
{
protected:
    static QString Home()
    {
        static QTemporaryDir home;
        static const bool set = []
        {
            qputenv("HOME", home.path().toLocal8Bit());
            qunsetenv("XDG_CONFIG_HOME");
            qunsetenv("XDG_DATA_HOME");
            return true;
        }();
        (void)set;
        return home.path() + u'/';
    }

    void SetUp() override
    {
        Home();
        QDir config(Config());
        for (const QString& name : config.entryList(QDir::Files | QDir::Hidden))
            config.remove(name);
        CPreferenceStore::SetDefaults();
    }

    static QString Config() { return CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true); }
    static QString ConfigPath(const char* name) { return Config() + QString::fromLatin1(name); }
};
