#pragma once

#include "base/Thread.h"

class RemoteViewerCore;

// The channel-2 thread of a core: reads the frame-buffer updates from
// channel 2 until the core thread terminates or the channel breaks.
class RemoteViewerCoreCH2Processor : public Thread {
public:
  explicit RemoteViewerCoreCH2Processor(RemoteViewerCore *core) : m_core(core) {}
  ~RemoteViewerCoreCH2Processor() override;

protected:
  void execute() override;

private:
  RemoteViewerCore *m_core;
};
