// orvanel-cli: the MCP server that coding agents start as the `orvanel` command. It takes no
// arguments; ORVANEL_SOCKET is its only setting.
#include <unistd.h>

#include "mcp_server.hpp"

int main() {
  const int status = orvanel::cli::runServer(STDIN_FILENO, STDOUT_FILENO);
  // Calls still blocked on the app after the drain time are abandoned, not joined.
  ::_exit(status);
}
