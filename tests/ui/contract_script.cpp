// Writes the page-contract script, exactly the bytes the native view injects, to the file named by
// the one argument, for the page's tests to inject in its place.
#include <cstdio>

#include "editor/page_contract.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavisk_contract_script OUTPUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(quarn::kPageContractScript.data(), 1, quarn::kPageContractScript.size(),
                                   out) == quarn::kPageContractScript.size();
  return (std::fclose(out) == 0 && written) ? 0 : 1;
}
