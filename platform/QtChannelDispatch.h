#pragma once

class QObject;
class LocalEndpoint;

// Makes the endpoint run its handler on the thread of `context` (the GUI
// thread for a window) through that thread's event loop. Every message is
// queued in arrival order; for sent messages and copy-data the queued task
// writes the reply with the handler's result after the handler returned, so
// the sender still gets the result while neither the receive thread nor the
// GUI thread ever blocks on the other.
//
// Stop the endpoint before `context` is destroyed (owning the endpoint as a
// member of the context's class does this). Tasks still queued when the
// context goes are discarded, and their senders see a failed send.
void dispatchOnQtThread(LocalEndpoint &endpoint, QObject *context);
