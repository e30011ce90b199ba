// Precompiled once for every test and benchmark program: the screens' set,
// Qt Test and what the tests' support code uses.
#pragma once

#include "ui.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtTest>
