/*
 * Gives each test a fresh temporary directory tree and points HOME, XDG_CONFIG_HOME and the
 * program folder into it. SetUp saves the two environment values before replacing them and resets
 * three global settings, which would otherwise carry over between tests in one process. A fixture
 * that overrides SetUp has to call this one before it uses the folders.
 */
#pragma once
// Per-test surroundings: a temporary program folder and HOME, never the staged installation.

#include "QtPrinters.h"
#include "app/MCommonFun.h"
#include "app/MSetting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

namespace trx {

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FTemp.isValid());
        ASSERT_TRUE(QDir(FTemp.path()).mkpath("app") && QDir(FTemp.path()).mkpath("home"));
        FOldHome = qgetenv("HOME");
        FOldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", home().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home() + "/.config").toUtf8());
        SetAppFolderForTests(appFolder());
        MaxProcesses = 0;
        RunPriority = 0;
        OutputFolder.clear();
    }
    void TearDown() override {
        SetAppFolderForTests(QString());
        SetMoviesLocationForTests(std::nullopt);
        qputenv("HOME", FOldHome);
        if (FOldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", FOldConfig);
    }

    QString root() const { return FTemp.path(); }
    // Ends in a slash, unlike the other paths, so file names can be appended directly.
    QString appFolder() const { return FTemp.path() + "/app/"; }
    QString home() const { return FTemp.path() + "/home"; }
    QString videos() const { return home() + "/Videos"; }

    static void writeFile(const QString& path, const QByteArray& data) {
        QFile f(path);
        // A failed assertion leaves only this helper; the calling test is marked failed but goes
        // on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(data);
    }
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir FTemp;
    QByteArray FOldHome, FOldConfig;
};

} // namespace trx
