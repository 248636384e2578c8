// Facts of the build the app runs as: release or canary, its folders and version.
#pragma once

#include <QSettings>
#include <QString>

namespace orvanel {

namespace AppBuild {

// True when the application identifier ends with ".canary".
bool isCanary();
// "orvanel-canary" in the canary build, else "orvanel".
QString supportDirectory();
// The URL scheme of the app's links: the same text as supportDirectory().
QString urlScheme();
// The name of the installed desktop entry, without ".desktop": the same text as
// supportDirectory(), so that both builds can be installed side by side.
QString desktopEntry();
// The name people see: "Orvanel Canary" in the canary build, else "Orvanel".
QString displayName();
// The identifier the build was made with (ORVANEL_APP_ID).
QString identifier();
// The short version of the build; may be an unexpanded "{{...}}" placeholder.
QString shortVersion();

// $XDG_DATA_HOME/<supportDirectory()> (default ~/.local/share/...), made 0700 when missing.
QString supportPath();
// $XDG_CONFIG_HOME/<supportDirectory()>/settings.ini (default ~/.config/...): the user defaults.
QString settingsPath();
// A settings file with lines that do not read is written again without them when a setting is
// next stored: the file as it was is copied to <file>.corrupt-<time> first, once for each content.
// The copy's path (made now or before), or empty when the file reads whole or cannot be copied.
QString keepUnreadableSettings(const QSettings& settings);
// The resources folder (terminfo, fonts, icons): <exe>/../share/orvanel when it exists, else
// empty. Installed and build trees both have that shape.
QString resourcesPath();

// For tests: decide canary from another identifier.
bool isCanaryIdentifier(const QString& identifier);

}  // namespace AppBuild

// With HOME unset or empty, sets it to the account's home directory from the password entry, as a
// login would: the support and settings folders, the CLI's socket path and the shells' HOME all
// follow it. Without it the home would be "/", whose folders an ordinary user cannot make.
void adoptAccountHome();

// The app's own environment that every pane's shell inherits: TERMINFO, TERM_PROGRAM and
// TERM_PROGRAM_VERSION. `resources` and `version` are passed in so tests can vary them.
void prepareProcessEnvironment(const QString& resources, const QString& version);

}  // namespace orvanel
