// Shows the encrypted channel at work: the viewer's socket runs the key
// exchange with a simulated relay, switches to framed mode and echoes a few
// messages, then says in plain words what happened.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/Exception.h"
#include "base/ProgramInfo.h"
#include "core/TcpConnection.h"
#include "sim/net/PeerSocket.h"

namespace {

const std::string kUsage = std::string(
                               "Usage: tirvalescope-channeldemo [options]\n"
                               "Runs the viewer's encrypted channel against a simulated relay on this\n"
                               "machine: key exchange, framed mode, and a few echoed messages.\n"
                               "\n") +
                           programinfo::kInfoOptionsHelp;

}  // namespace

int main(int argc, char **argv) {
  // It takes no options of its own: only the questions every program answers.
  if (argc > 1) {
    const std::string a = argv[1];
    if (const programinfo::Request info = programinfo::requestOf(a); info != programinfo::Request::None)
      return programinfo::answer(info, "tirvalescope-channeldemo", kUsage);
    return programinfo::unknownOption("tirvalescope-channeldemo", a);
  }
  try {
    PeerListener relay(0);
    std::thread relayThread([&relay] {
      auto peer = relay.accept();
      if (!peer || !peer->answerKeyExchange()) return;
      peer->setFramed();
      // A framed receive hands out exactly what is asked for, so the relay
      // reads each message by its length prefix.
      DataInputStream in(peer.get());
      DataOutputStream out(peer.get());
      try {
        for (;;) {
          uint32_t len = in.readU32();
          if (len > 65536) return;
          std::string text(len, '\0');
          in.readExact(text.data(), len);
          out.writeU32(len);
          out.writeExact(text.data(), len);
        }
      } catch (const Exception &) {
        // the viewer side closed: the echo is over
      }
    });

    TcpConnection conn;
    conn.bind("127.0.0.1", relay.port());
    conn.connect();
    SocketIPv4 *sock = conn.socket();
    std::printf("Connected to the simulated relay on 127.0.0.1:%u.\n", relay.port());
    std::printf("Key exchange done: RSA-1024 public key sent, AES-128 channel key received (mode %d).\n",
                sock->mode());
    sock->setFramed();

    const char *messages[] = {"hello, device", "a framed message", "bye"};
    RfbOutputGate *out = conn.outputGate();
    RfbInputGate *in = conn.inputGate();
    for (const char *m : messages) {
      size_t n = std::strlen(m);
      {
        AutoLock l(out);
        out->writeU32(static_cast<uint32_t>(n));
        out->writeExact(m, n);
        out->flush();
      }
      uint32_t len = in->readU32();
      std::string back(len, '\0');
      in->readExact(back.data(), len);
      std::printf("Sent \"%s\" encrypted in one frame; the relay echoed \"%s\" back: %s.\n", m, back.c_str(),
                  back == m ? "match" : "MISMATCH");
      if (back != m) return 1;
    }
    conn.close();
    relayThread.join();
    std::printf("The encrypted channel works end to end.\n");
    return 0;
  } catch (const Exception &e) {
    std::fprintf(stderr, "channel demo failed: %s\n", e.getMessage());
    return 1;
  }
}
