/*
 * Backs TlsServer with a key and a self-signed certificate made in the constructor: make_keys()
 * builds both in memory and write_pem() stores the certificate as ca.pem in a fresh temporary
 * folder. Only when all of that succeeds does the SSL server get real keys, and ca_file_ is set,
 * which start() checks before binding. start() runs the accept loop on its own thread, stop()
 * joins it, and the destructor stops before deleting the folder.
 */
#include "fakes/tls_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace kvl::fakes {

struct TlsServer::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // X509_free and EVP_PKEY_free accept null, so a half-made pair is released too.
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

namespace {

bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// A P-256 key and a certificate for 127.0.0.1 signed by that key.
bool make_keys(EVP_PKEY*& key, X509*& cert) {
  key = EVP_EC_gen("P-256");
  cert = X509_new();
  if (!key || !cert) return false;
  // The version is zero-based: 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(getpid()));
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 60 * 60);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  return X509_set_pubkey(cert, key) == 1 &&
         add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1") &&
         add_extension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
         X509_sign(cert, key, EVP_sha256()) > 0;
}

bool write_pem(const std::filesystem::path& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool written = PEM_write_X509(file, cert) == 1;
  // The close is checked too, since buffered PEM text may only reach the disk then.
  return std::fclose(file) == 0 && written;
}

}  // namespace

TlsServer::TlsServer() : keys_(std::make_unique<Keys>()) {
  char folder[] = "/tmp/kvl-tls-XXXXXX";
  if (mkdtemp(folder)) folder_ = folder;
  if (!folder_.empty() && make_keys(keys_->key, keys_->cert) &&
      write_pem(folder_ / "ca.pem", keys_->cert)) {
    ca_file_ = folder_ / "ca.pem";
    server_ = std::make_unique<httplib::SSLServer>(keys_->cert, keys_->key);
  } else {
    // Handlers can still be registered; start() fails.
    server_ = std::make_unique<httplib::SSLServer>(static_cast<X509*>(nullptr),
                                                   static_cast<EVP_PKEY*>(nullptr));
  }
}

TlsServer::~TlsServer() {
  stop();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

bool TlsServer::start() {
  if (ca_file_.empty() || !server_->is_valid()) return false;
  // The port is bound before the thread starts, so url() is right as soon as start() returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is only heard once the accept loop runs.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void TlsServer::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

}  // namespace kvl::fakes
