/*
 * Drives a RawServer from a plain client socket through one exchange, then destroys it while its
 * handler is still blocked in recv.
 */
#include "testing/raw_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sitegauge::testing {
namespace {

TEST(RawServerTest, ServesAndShutsDownAHandlerBlockedOnItsSocket) {
  auto server = std::make_unique<RawServer>([](int fd, std::stop_token) {
    const std::string head = RawServer::ReadRequestHead(fd);
    RawServer::SendAll(fd, "got " + std::to_string(head.size()));
    char c;
    (void)recv(fd, &c, 1, 0);  // blocks until the destructor shuts the socket down
  });
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(server->Port()));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_TRUE(RawServer::SendAll(fd, "GET / HTTP/1.1\r\n\r\n"));
  char buffer[64];
  const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
  ASSERT_GT(n, 0);
  // The request line is 14 bytes and the two line ends add 4, hence 18.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "got 18");
  // The client's end is still open here, so only the destructor's shutdown can end the handler's
  // recv; without it the join would hang.
  server.reset();
  close(fd);
}

}  // namespace
}  // namespace sitegauge::testing
