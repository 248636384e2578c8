// Signs test releases: `release_signer public SEED` prints the public key, `release_signer sign
// SEED FILE` writes FILE.sig. SEED is 64 hex digits.
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Derives an Ed25519 key pair from the seed on each run, so nothing is stored and the same seed
// gives the same public key. The key goes to standard output as hex, a signature to its file as
// raw bytes. Wrong usage exits with 2.
int main(int argc, char** argv) {
  if (argc < 3 || sodium_init() < 0) return 2;
  unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // The length is checked before parsing: the loop reads two digits per seed byte, at offsets 0,
  // 2, 4 and on.
  if (std::strlen(argv[2]) != 2 * sizeof seed) return 2;
  for (size_t i = 0; i < sizeof seed; ++i) std::sscanf(argv[2] + 2 * i, "%2hhx", &seed[i]);
  crypto_sign_seed_keypair(pk, sk, seed);
  if (std::strcmp(argv[1], "public") == 0) {
    for (unsigned char b : pk) std::printf("%02x", b);
    std::printf("\n");
    return 0;
  }
  if (std::strcmp(argv[1], "sign") == 0 && argc == 4) {
    std::ifstream in(argv[3], std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, data.data(), data.size(), sk);
    std::ofstream(std::string(argv[3]) + ".sig", std::ios::binary).write(reinterpret_cast<char*>(sig), sizeof sig);
    return 0;
  }
  return 2;
}
