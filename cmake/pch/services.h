// Precompiled for the services layer: the core set and Qt Network.
#pragma once

#include "core.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <QCoro/QCoroNetworkReply>
