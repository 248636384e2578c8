/*
 * Lets the user pick a colour from the screen through the desktop portal on the session bus, or in
 * a Qt colour dialog when the portal can't be used. The portal call is asynchronous: its callback
 * waits in pending_, and whichever of the portal's answer and a failed call comes first takes it
 * out before using it. No value means that no colour was picked.
 */
#include "settings/color_sampler.hpp"

#include <QColorDialog>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QWidget>

#include <utility>

namespace orvanel {

namespace {
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
}  // namespace

void ColorSampler::pick(QWidget* parent, Done done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    pickWithDialog(parent, std::move(done));
    return;
  }
  // The request's object path is known before the call, so its answer cannot be missed.
  const QString token = QStringLiteral("orvanel%1").arg(QRandomGenerator::global()->generate());
  // Portal request paths hold the caller's unique bus name without its colon and with dots as
  // underscores: ":1.42" becomes "1_42".
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  // Stop listening to the previous request, so a late answer to it can't reach the new callback.
  if (!requestPath_.isEmpty())
    bus.disconnect(kPortalService, requestPath_, kRequest, QStringLiteral("Response"), this,
                   SLOT(portalResponse(uint, QVariantMap)));
  requestPath_ = kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
  bus.connect(kPortalService, requestPath_, kRequest, QStringLiteral("Response"), this,
              SLOT(portalResponse(uint, QVariantMap)));
  pending_ = std::move(done);

  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenshot, QStringLiteral("PickColor"));
  call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  // The reply may come after the parent widget is gone; the dialog then gets no parent.
  QPointer<QWidget> guardParent(parent);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, guardParent] {
    watcher->deleteLater();
    // A reply without error only accepts the request; the colour comes later in portalResponse(),
    // so pending_ must stay.
    if (!watcher->isError()) return;
    // No portal (or one without a screenshot service): the dialog samples instead.
    Done done = std::move(pending_);
    pending_ = nullptr;
    if (done) pickWithDialog(guardParent, std::move(done));
  });
}

void ColorSampler::portalResponse(uint response, const QVariantMap& results) {
  Done done = std::move(pending_);
  pending_ = nullptr;
  if (!done) return;
  if (response != 0 || !results.contains(QStringLiteral("color"))) {
    done(std::nullopt);
    return;
  }
  double r = 0, g = 0, b = 0;
  // The colour is a structure of three doubles from 0 to 1, which Qt hands over undecoded; (1, 0,
  // 0) gives pure red.
  const QDBusArgument arg = results.value(QStringLiteral("color")).value<QDBusArgument>();
  arg.beginStructure();
  arg >> r >> g >> b;
  arg.endStructure();
  done(QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)));
}

void ColorSampler::pickWithDialog(QWidget* parent, Done done) {
  auto* dialog = new QColorDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Pick from screen"));
  // Both signals share one callback, and the exchange empties it before the call, so just one of
  // them reports.
  auto shared = std::make_shared<Done>(std::move(done));
  connect(dialog, &QColorDialog::colorSelected, this, [shared](const QColor& c) {
    if (*shared) std::exchange(*shared, nullptr)(c);
  });
  connect(dialog, &QDialog::rejected, this, [shared] {
    if (*shared) std::exchange(*shared, nullptr)(std::nullopt);
  });
  dialog->open();
}

}  // namespace orvanel
