// What this build fixes about its updates, from the build's settings. Included by the program's
// entry alone, so that a build of the program for tests can set them otherwise.
#pragma once

#include <QCoreApplication>
#include <QDir>

#include "platform/app_build.hpp"
#include "remote/updater.hpp"

#ifndef ORVANEL_UPDATE_FEED_URL
#define ORVANEL_UPDATE_FEED_URL ""
#endif
#ifndef ORVANEL_UPDATE_ASSET
#define ORVANEL_UPDATE_ASSET "orvanel-linux-x86_64.tar.gz"
#endif
#ifndef ORVANEL_UPDATE_PUBLIC_KEY
#define ORVANEL_UPDATE_PUBLIC_KEY ""
#endif

namespace orvanel {

inline UpdateSettings buildUpdateSettings() {
  UpdateSettings s;
#ifdef ORVANEL_UPDATE_FEED_FROM_ENVIRONMENT
  // Only builds made for tests read their feed from the environment.
  s.feed = QUrl(qEnvironmentVariable(ORVANEL_UPDATE_FEED_FROM_ENVIRONMENT));
#else
  s.feed = QUrl(QStringLiteral(ORVANEL_UPDATE_FEED_URL));
#endif
  s.asset = QStringLiteral(ORVANEL_UPDATE_ASSET);
  s.publicKey = QByteArray::fromHex(ORVANEL_UPDATE_PUBLIC_KEY);
  s.version = AppBuild::shortVersion();
  // The install this program belongs to: <prefix>/bin/orvanel.
  s.installRoot = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
  return s;
}

}  // namespace orvanel
