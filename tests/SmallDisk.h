#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/PeerRequirement.h"

// A small tmpfs of its own, to fill up or make read-only. Mounting needs
// root (and a system that lets it); usable() is false otherwise, and the
// test skips (TIRV_REQUIRE_SMALL_DISK), or fails on the CI machine, which
// runs as root.
class SmallDisk {
public:
  explicit SmallDisk(size_t kilobytes) {
    char tmpl[] = "/tmp/tirv-disk-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    m_path = tmpl;
    if (geteuid() == 0 && ::mount("tirv-small-disk", m_path.c_str(), "tmpfs", 0, options(kilobytes).c_str()) == 0)
      m_mounted = true;
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    if (!m_path.empty()) ::rmdir(m_path.c_str());
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;

  bool usable() const { return m_mounted; }
  const std::string &path() const { return m_path; }
  // The same disk, contents kept, with another size.
  bool resize(size_t kilobytes) { return remount(MS_REMOUNT, options(kilobytes)); }
  bool readOnly(bool on) { return remount(MS_REMOUNT | (on ? MS_RDONLY : 0), ""); }
  // Fills the disk with file (4 KiB blocks) until it takes no more.
  static void fill(const std::string &file) {
    std::ofstream out(file, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) {
    }
  }

private:
  static std::string options(size_t kilobytes) { return "size=" + std::to_string(kilobytes) + "k,mode=0777"; }
  bool remount(unsigned long flags, const std::string &opts) {
    return m_mounted && ::mount("tirv-small-disk", m_path.c_str(), "tmpfs", flags, opts.c_str()) == 0;
  }
  std::string m_path;
  bool m_mounted = false;
};

#define TIRV_REQUIRE_SMALL_DISK(disk) TIRV_REQUIRE_PEER((disk).usable(), "needs root to mount a small tmpfs")
