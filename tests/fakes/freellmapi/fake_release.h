// A fake of the gateway's release location: "latest.yml" generated for one installer, and
// the installer "FakeGw-Setup-1.0.exe", a "#!/bin/sh" script that, given "/S", installs a
// starter of the fake gateway as $LOCALAPPDATA/Programs/FreeLLMAPI/FreeLLMAPI.exe and leaves
// the marker file $LOCALAPPDATA/fake-installer-ran.
//
// Variants: "ok"; "exit2" (exits 2, writes nothing); "hang" (never ends); "mz" (starts with
// "MZ"); "badhash" (the manifest's hash is of other bytes); "size0" (no size line); "stall"
// (sends a few bytes, then nothing for a long time).
#pragma once

#include <string>

#include "fakes/recording_server.h"

namespace kvl::fakes {

class FakeRelease {
 public:
  static constexpr const char* kInstallerName = "FakeGw-Setup-1.0.exe";

  // `gateway` is the fake gateway program the installer sets up.
  FakeRelease(std::string variant, std::string gateway);
  bool start(int port = 0) { return server_.start(port); }
  void stop() { server_.stop(); }
  std::string url() const { return server_.url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

  const std::string& installer() const { return installer_; }

 private:
  RecordingServer server_;
  std::string variant_;
  std::string installer_;
  std::string manifest_;
};

// The standard base64 form of the SHA-512 of `data`, as manifests write it.
std::string sha512_base64(const std::string& data);

}  // namespace kvl::fakes
