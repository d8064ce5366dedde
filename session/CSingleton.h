#pragma once

// Base of the process-wide objects: one instance, made on first use and
// destroyed at process exit.
template <class T>
class CSingleton {
public:
  static T *getInstance() {
    static T instance;
    return &instance;
  }

protected:
  CSingleton() = default;
  ~CSingleton() = default;
};
