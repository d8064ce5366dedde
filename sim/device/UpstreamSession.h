#pragma once

#include <mutex>
#include <thread>

#include "sim/device/RelaySession.h"

namespace devsim {

// A viewer session in front of a standard RFB server (e.g. Xvnc): the
// device's side of the handshake, the vendor client initialisation and the
// vendor messages (scale, chat, 200 to 204) stay here; the standard client
// messages of both channels go to the server, and the server's updates are
// passed through byte for byte on channel 2 (everything else on channel 1).
class UpstreamSession : public RelaySession {
public:
  UpstreamSession(int id, SessionEnv env, std::unique_ptr<PeerSocket> channel1,
                  std::unique_ptr<PeerSocket> channel2, std::string hostPort);
  ~UpstreamSession() override;

  int screenWidth() const override;
  int screenHeight() const override;
  void requestFullRefresh() override;

  // Encodings whose rectangles this session can measure while passing them
  // through; others are left out of the list sent upstream.
  static bool canRelayEncoding(int32_t encoding);
  // Reads one FramebufferUpdate body (after its type byte) and appends its
  // bytes, type included, to out. Throws Exception on an encoding it cannot
  // measure or data beyond the bounds.
  static void readUpdate(DataInputStream &in, const simrfb::PixelFormat &pf, simrfb::Bytes &out, int *newWidth,
                         int *newHeight);

protected:
  void prepare() override;
  int initWidth() override { return m_width; }
  int initHeight() override { return m_height; }
  simrfb::PixelFormat initPixelFormat() override { return m_serverPf; }
  std::string initName() override { return m_name; }
  void onEstablished() override;
  void onClientMessage(const ClientMessage &m, int channel) override;
  void onEnding() override;
  void joinExtra() override;

private:
  void runUpstream();
  void sendUpstream(const simrfb::Bytes &message);

  std::string m_hostPort;
  std::unique_ptr<PeerSocket> m_up;
  std::unique_ptr<DataInputStream> m_upIn;
  std::mutex m_upWrite;
  mutable std::mutex m_mutex;
  int m_width = 0, m_height = 0;
  simrfb::PixelFormat m_serverPf, m_pf;
  std::string m_name;
  uint8_t m_lastButtons = 0;
  std::thread m_reader;
};

}  // namespace devsim
