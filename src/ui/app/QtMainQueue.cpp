#include "ui/app/QtMainQueue.h"

#include <QMetaObject>

QtMainQueue::QtMainQueue() : context_(new QObject) {}

QtMainQueue::~QtMainQueue() { delete context_; }

void QtMainQueue::post(std::function<void()> task) {
    // invokeMethod with a queued connection is safe from any thread and runs the functor in
    // the context object's thread, in posting order.
    QMetaObject::invokeMethod(context_, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}
