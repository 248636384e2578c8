// The support directory and the private files in it: their mode right after they are created,
// whatever the umask. This program wraps mkdir to look at each directory the moment it exists.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>

#include "model/routing_rules.hpp"
#include "platform/app_build.hpp"
#include "platform/private_files.hpp"

namespace {

// Each directory made through mkdir, with its mode as observed before mkdir returned.
std::map<std::string, mode_t>& createdModes() {
  static std::map<std::string, mode_t> modes;
  return modes;
}

}  // namespace

extern "C" int mkdir(const char* path, mode_t mode) noexcept {
  using Mkdir = int (*)(const char*, mode_t);
  static const auto real = reinterpret_cast<Mkdir>(::dlsym(RTLD_NEXT, "mkdir"));
  const int r = real(path, mode);
  struct stat st {};
  if (r == 0 && ::stat(path, &st) == 0) createdModes()[path] = st.st_mode & 07777;
  return r;
}

namespace orvanel {
namespace {

// A permissive umask for the test, so a mode that depends on it would show.
struct Umask {
  explicit Umask(mode_t mask) : previous(::umask(mask)) {}
  ~Umask() { ::umask(previous); }
  mode_t previous;
};

mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(SupportDirectoryTest, IsMade0700FromTheStart) {
  QTemporaryDir base;
  const QString data = base.path() + QStringLiteral("/data");  // missing too: made on the way
  qputenv("XDG_DATA_HOME", QFile::encodeName(data));
  createdModes().clear();
  {
    Umask permissive(0);
    const QString path = AppBuild::supportPath();
    EXPECT_EQ(path, data + QLatin1Char('/') + AppBuild::supportDirectory());
    ASSERT_EQ(createdModes().count(QFile::encodeName(path).toStdString()), 1u);
    EXPECT_EQ(createdModes()[QFile::encodeName(path).toStdString()], mode_t(0700));
    EXPECT_EQ(modeOf(path), mode_t(0700));
    // Found again: nothing is made.
    createdModes().clear();
    EXPECT_EQ(AppBuild::supportPath(), path);
    EXPECT_TRUE(createdModes().empty());
  }
  qunsetenv("XDG_DATA_HOME");
}

TEST(SupportDirectoryTest, PrivateFilesAre0600AndReplacedWhole) {
  QTemporaryDir base;
  const QString dir = base.path() + QStringLiteral("/private");
  Umask permissive(0);
  ASSERT_TRUE(ensurePrivateDirectory(dir));
  EXPECT_EQ(modeOf(dir), mode_t(0700));
  const QString file = dir + QStringLiteral("/session.json");
  ASSERT_TRUE(writeFileAtomically(file, "{\"a\":1}"));
  EXPECT_EQ(modeOf(file), mode_t(0600));
  ASSERT_TRUE(writeFileAtomically(file, "{}"));
  QFile read(file);
  ASSERT_TRUE(read.open(QIODevice::ReadOnly));
  EXPECT_EQ(read.readAll(), QByteArray("{}"));
  EXPECT_EQ(modeOf(file), mode_t(0600));
  // Nothing is left beside it.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("session.json")});
  // A file in a directory that does not exist fails and leaves nothing.
  EXPECT_FALSE(writeFileAtomically(dir + QStringLiteral("/missing/x.json"), "x"));
}

// Settings are written by QSettings, whose save file takes the mode the file has: the file is
// made private before the first write, and a looser one from before is tightened, its values kept.
TEST(SupportDirectoryTest, TheSettingsFileStays0600ThroughItsWrites) {
  QTemporaryDir base;
  Umask permissive(0);
  const QString dir = base.path() + QStringLiteral("/config/orvanel");
  const QString file = dir + QStringLiteral("/settings.ini");
  ASSERT_TRUE(ensurePrivateFile(file));
  EXPECT_EQ(modeOf(dir), mode_t(0700));
  EXPECT_EQ(modeOf(file), mode_t(0600));
  const auto write = [&](int value) {
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("fontSize"), value);
    settings.sync();
    EXPECT_EQ(settings.status(), QSettings::NoError);
  };
  write(13);
  EXPECT_EQ(modeOf(file), mode_t(0600));
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
  ASSERT_TRUE(ensurePrivateFile(file));
  EXPECT_EQ(modeOf(file), mode_t(0600));
  EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(QStringLiteral("fontSize")).toInt(), 13);
  write(14);
  EXPECT_EQ(modeOf(file), mode_t(0600));
  // A link in its place is not followed: what it names keeps its mode.
  const QString other = base.path() + QStringLiteral("/other.ini");
  ASSERT_TRUE(writeFileAtomically(other, "x=1\n"));
  ASSERT_EQ(::chmod(QFile::encodeName(other).constData(), 0644), 0);
  const QString link = dir + QStringLiteral("/linked.ini");
  ASSERT_EQ(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(link).constData()), 0);
  EXPECT_FALSE(ensurePrivateFile(link));
  EXPECT_EQ(modeOf(other), mode_t(0644));
}

// Tightening takes away what others may do and nothing of the owner's: settings made read-only
// to keep them as they are must not become writable at the next start.
TEST(SupportDirectoryTest, AnExistingSettingsFileKeepsItsOwnersBits) {
  QTemporaryDir base;
  const QString file = base.path() + QStringLiteral("/settings.ini");
  ASSERT_TRUE(writeFileAtomically(file, "fontSize=13\n"));
  const struct {
    mode_t before, after;
  } cases[] = {{0644, 0600}, {0666, 0600}, {0640, 0600}, {0600, 0600},
               {0444, 0400}, {0400, 0400}, {0440, 0400}, {0755, 0700}};
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.before), 0);
    EXPECT_TRUE(ensurePrivateFile(file)) << std::oct << c.before;
    EXPECT_EQ(modeOf(file), c.after) << std::oct << c.before;
  }
  EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(QStringLiteral("fontSize")).toInt(), 13);
}

// The empty rules file made at first start is as private as the rest of the folder.
TEST(SupportDirectoryTest, TheFirstRoutingFileIs0600) {
  QTemporaryDir base;
  const QString dir = base.path() + QStringLiteral("/support");
  Umask permissive(0);
  EXPECT_TRUE(RoutingRules::load(dir).empty());
  EXPECT_EQ(modeOf(dir), mode_t(0700));
  const QString file = dir + QStringLiteral("/routing.json");
  EXPECT_EQ(modeOf(file), mode_t(0600));
  QFile read(file);
  ASSERT_TRUE(read.open(QIODevice::ReadOnly));
  EXPECT_EQ(read.readAll(), QByteArray("[]"));
}

// A first file that cannot be written whole is not left behind, where it would read as broken
// rules at every later start; the next start makes it.
TEST(SupportDirectoryTest, AFirstRoutingFileCutShortIsNotLeft) {
  QTemporaryDir base;
  const QString dir = base.path() + QStringLiteral("/support");
  const QString file = dir + QStringLiteral("/routing.json");
  for (const rlim_t limit : {rlim_t(0), rlim_t(1)}) {
    QDir(dir).removeRecursively();
    {
      // The system refuses writes past the limit, as it does on a full disk.
      struct rlimit saved {};
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
      const auto previous = std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit small = saved;
      small.rlim_cur = limit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      EXPECT_TRUE(RoutingRules::load(dir).empty());
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, previous);
    }
    EXPECT_FALSE(QFile::exists(file)) << "limit " << limit;
    EXPECT_TRUE(RoutingRules::load(dir).empty());
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray("[]"));
  }
}

// With HOME unset or empty the folders are under the account's home, not under "/", where an
// ordinary user can make none of them and the app would run with nothing saved.
TEST(SupportDirectoryTest, AnUnsetHomeIsTheAccountsHome) {
  const QByteArray home = qgetenv("HOME");
  const bool hadHome = qEnvironmentVariableIsSet("HOME");
  const QByteArray config = qgetenv("XDG_CONFIG_HOME");
  qunsetenv("XDG_CONFIG_HOME");
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const QString account = QFile::decodeName(entry->pw_dir);
  for (const bool empty : {false, true}) {
    if (empty) {
      qputenv("HOME", "");
    } else {
      qunsetenv("HOME");
    }
    adoptAccountHome();
    EXPECT_EQ(QDir::homePath(), QDir::cleanPath(account)) << "empty " << empty;
    EXPECT_EQ(AppBuild::settingsPath(), account + QStringLiteral("/.config/") + AppBuild::supportDirectory() +
                                            QStringLiteral("/settings.ini"));
  }
  // A HOME that is set is the user's choice.
  qputenv("HOME", "/some/where/else");
  adoptAccountHome();
  EXPECT_EQ(qgetenv("HOME"), "/some/where/else");
  if (hadHome) {
    qputenv("HOME", home);
  } else {
    qunsetenv("HOME");
  }
  if (!config.isEmpty()) qputenv("XDG_CONFIG_HOME", config);
}

}  // namespace
}  // namespace orvanel
