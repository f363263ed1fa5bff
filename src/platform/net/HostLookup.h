#pragma once

#include <QHostInfo>
#include <QObject>
#include <QString>

#include <functional>

// Looks a host name up and hands the answer to `done` on the calling thread, unless `guard` was destroyed by then:
// an owner that is closed or gone drops its guard instead of aborting the lookup. Qt does not free the answer's
// slot when the receiver of a running lookup is destroyed or the lookup aborted, so the receiver here is an object
// of the lookup's own, alive until the answer came (or, on the main thread, until the application object ends).
void LookUpHost(const QString& name, const QObject& guard, std::function<void(const QHostInfo&)> done);
