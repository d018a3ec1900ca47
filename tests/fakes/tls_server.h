// An https fake on 127.0.0.1 with a throwaway certificate made when it is built: a new key and
// a self-signed certificate for the address 127.0.0.1, valid for a day. A client trusts it
// through the PEM file at ca_file(), which lives in a temporary folder removed with the fake.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace kvl::fakes {

class TlsServer {
 public:
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Register handlers before start().
  httplib::Server& server() { return *server_; }
  // False when the certificate could not be made or the port not bound.
  bool start();
  void stop();

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& ca_file() const { return ca_file_; }

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::filesystem::path folder_;
  std::filesystem::path ca_file_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kvl::fakes
