/*
 * Posts each handler task as a queued event to the context object, held by plain pointer.
 */
#include "platform/QtChannelDispatch.h"

#include <QMetaObject>
#include <QObject>

#include "platform/LocalEndpoint.h"

void dispatchOnQtThread(LocalEndpoint &endpoint, QObject *context) {
  endpoint.setDispatcher([context](std::function<void()> task) {
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
  });
}
