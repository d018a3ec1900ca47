/*
 * Serves one generated release manifest at "/latest.yml" and one installer script under its own
 * name, both built once in the constructor. The variant passed in decides the script's bytes, the
 * hash and size lines of the manifest, and whether the download stalls. sha512_base64 supplies the
 * manifest's hash.
 */
#include "fakes/freellmapi/fake_release.h"

#include <openssl/evp.h>

#include <chrono>
#include <thread>

namespace kvl::fakes {
namespace {

std::string installer_script(const std::string& variant, const std::string& gateway) {
  // Only "exit2" and "hang" get these short scripts; every other variant, "ok" and any unknown
  // name included, gets the full installing script below.
  if (variant == "exit2") return "#!/bin/sh\nexit 2\n";
  if (variant == "hang") return "#!/bin/sh\nsleep 600\n";
  std::string script =
      "#!/bin/sh\n"
      "[ \"$1\" = /S ] || { echo 'usage: /S' >&2; exit 3; }\n"
      "dir=\"$LOCALAPPDATA/Programs/FreeLLMAPI\"\n"
      "mkdir -p \"$dir\" || exit 4\n"
      "printf '#!/bin/sh\\nexec \"%s\" --write-config --idle-exit 60\\n' '" +
      gateway +
      "' > \"$dir/FreeLLMAPI.exe\"\n"
      "chmod 700 \"$dir/FreeLLMAPI.exe\"\n"
      ": > \"$LOCALAPPDATA/fake-installer-ran\"\n";
  // With "MZ" put in front, the file no longer begins with "#!".
  if (variant == "mz") return "MZ" + script;
  return script;
}

}  // namespace

std::string sha512_base64(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), md, &size, EVP_sha512(), nullptr);
  // A 64-byte SHA-512 digest gives 4 * ((64 + 2) / 3) = 88 characters, padding included; the
  // resize keeps the count that EVP_EncodeBlock returns.
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), md, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

FakeRelease::FakeRelease(std::string variant, std::string gateway)
    : variant_(std::move(variant)), installer_(installer_script(variant_, gateway)) {
  // For "badhash" the hash covers the installer plus one extra space, so it never matches the
  // bytes that are served.
  std::string hash = sha512_base64(variant_ == "badhash" ? installer_ + " " : installer_);
  manifest_ = "version: 1.0.0\nfiles:\n  - url: " + std::string(kInstallerName) +
              "\n    sha512: " + hash + "\n";
  if (variant_ != "size0") manifest_ += "    size: " + std::to_string(installer_.size()) + "\n";
  manifest_ += "path: " + std::string(kInstallerName) + "\nsha512: " + hash +
               "\nreleaseDate: '2026-01-01T00:00:00.000Z'\n";

  server_.get("/latest.yml", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest_, "text/yaml");
  });
  server_.get(std::string("/") + kInstallerName,
              [this](const httplib::Request&, httplib::Response& res) {
                if (variant_ != "stall") {
                  res.set_content(installer_, "application/octet-stream");
                  return;
                }
                res.set_chunked_content_provider(
                    "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                      // The first call sends the first 16 bytes; the next waits 5 seconds and then
                      // ends the body.
                      if (offset == 0) return sink.write(installer_.data(), 16);
                      std::this_thread::sleep_for(std::chrono::seconds(5));
                      sink.done();
                      return true;
                    });
              });
}

}  // namespace kvl::fakes
