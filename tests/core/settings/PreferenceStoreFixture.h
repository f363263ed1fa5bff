#pragma once

#include "TestFiles.h"
#include "core/settings/PreferenceStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test of the store starts from an empty configuration folder in one home folder and the defaults.
class PreferenceStoreTest : public ::testing::Test
{
protected:
    static QString Home()
    {
        static QTemporaryDir home;
        return home.path() + u'/';
    }

    // Before the members of a derived fixture are made: they may already ask for folders.
    PreferenceStoreTest()
    {
        qputenv("HOME", Home().toLocal8Bit());
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
    }

    void SetUp() override
    {
        QDir config(Config());
        for (const QString& name : config.entryList(QDir::Files | QDir::Hidden))
            config.remove(name);
        CPreferenceStore::SetDefaults();
    }

    static QString Config() { return CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true); }
    static QString ConfigPath(const char* name) { return Config() + QString::fromLatin1(name); }
};
