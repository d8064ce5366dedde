#pragma once

#include <string>

// The leveled core log. Placeholder until the logging work lands: accepts
// nothing.
class FileLogger {
public:
  FileLogger(const std::string &folder, int level, bool logHead)
      : m_folder(folder), m_level(level) { (void)logHead; }
  virtual ~FileLogger() = default;
  bool acceptsLevel(int level) const { (void)level; return false; }
  void print(int level, const std::string &line) { (void)level; (void)line; }

private:
  std::string m_folder;
  int m_level;
};
