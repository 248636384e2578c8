// Signs release tarballs for the updater.
//
//   release_sign keygen KEYFILE      make a new key (KEYFILE is created 0600 and must not exist);
//                                    prints the public key for ORVANEL_UPDATE_PUBLIC_KEY
//   release_sign public KEYFILE      prints the public key of KEYFILE
//   release_sign sign KEYFILE FILE   writes FILE.sig, the detached Ed25519 signature of FILE
//
// KEYFILE holds the 32-byte seed as 64 hex digits. It is read from a file, never from the
// command line, so that it does not show in the process list.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Keys {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  ~Keys() { sodium_memzero(sk, sizeof sk); }
};

int usage() {
  std::fprintf(stderr, "usage: release_sign keygen KEYFILE | public KEYFILE | sign KEYFILE FILE\n");
  return 2;
}

void printPublic(const Keys& keys) {
  for (unsigned char b : keys.pk) std::printf("%02x", b);
  std::printf("\n");
}

bool readSeed(const char* path, unsigned char* seed) {
  std::ifstream in(path);
  std::string hex;
  in >> hex;
  if (hex.size() != 2 * crypto_sign_SEEDBYTES) return false;
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  for (size_t i = 0; i < crypto_sign_SEEDBYTES; ++i) std::sscanf(hex.c_str() + 2 * i, "%2hhx", &seed[i]);
  sodium_memzero(hex.data(), hex.size());
  return true;
}

bool loadKeys(const char* path, Keys& keys) {
  unsigned char seed[crypto_sign_SEEDBYTES];
  if (!readSeed(path, seed)) {
    std::fprintf(stderr, "release_sign: %s does not hold a key (64 hex digits)\n", path);
    return false;
  }
  crypto_sign_seed_keypair(keys.pk, keys.sk, seed);
  sodium_memzero(seed, sizeof seed);
  return true;
}

int keygen(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "release_sign: cannot create %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  unsigned char seed[crypto_sign_SEEDBYTES];
  randombytes_buf(seed, sizeof seed);
  char hex[2 * crypto_sign_SEEDBYTES + 2];
  sodium_bin2hex(hex, sizeof hex, seed, sizeof seed);
  hex[2 * crypto_sign_SEEDBYTES] = '\n';
  const bool written = ::write(fd, hex, 2 * crypto_sign_SEEDBYTES + 1) == 2 * crypto_sign_SEEDBYTES + 1;
  sodium_memzero(hex, sizeof hex);
  if (::close(fd) != 0 || !written) {
    std::fprintf(stderr, "release_sign: cannot write %s\n", path);
    ::unlink(path);
    return 1;
  }
  Keys keys;
  crypto_sign_seed_keypair(keys.pk, keys.sk, seed);
  sodium_memzero(seed, sizeof seed);
  printPublic(keys);
  return 0;
}

int sign(const Keys& keys, const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "release_sign: cannot read %s\n", file);
    return 1;
  }
  const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, data.data(), data.size(), keys.sk);
  std::ofstream out(std::string(file) + ".sig", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(sig), sizeof sig);
  out.close();
  if (!out) {
    std::fprintf(stderr, "release_sign: cannot write %s.sig\n", file);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  if (argc == 3 && std::strcmp(argv[1], "keygen") == 0) return keygen(argv[2]);
  Keys keys;
  if (argc == 3 && std::strcmp(argv[1], "public") == 0) {
    if (!loadKeys(argv[2], keys)) return 1;
    printPublic(keys);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "sign") == 0) return loadKeys(argv[2], keys) ? sign(keys, argv[3]) : 1;
  return usage();
}
