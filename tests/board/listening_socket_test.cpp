#include "board/net/listening_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace kelmo {
namespace {

TEST(ListeningSocket, TakesCallersOnTheBoundPortWithoutBlocking)
{
    auto socket = open_listening_socket("127.0.0.1", "0");
    ASSERT_TRUE(socket) << socket.problem();
    const int flags = fcntl(socket->get(), F_GETFL);
    EXPECT_TRUE(flags & O_NONBLOCK);
    EXPECT_TRUE(fcntl(socket->get(), F_GETFD) & FD_CLOEXEC);
    // Nobody waiting: accept says so rather than hanging the loop.
    EXPECT_LT(accept(socket->get(), nullptr, nullptr), 0);

    const std::string port = bound_port(socket->get());
    ASSERT_NE(port, "0");
    Fd caller(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<in_port_t>(std::stoi(port)));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(connect(caller.get(), reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    Fd taken(accept(socket->get(), nullptr, nullptr));
    EXPECT_TRUE(taken);

    // The port is in use now.
    auto again = open_listening_socket("127.0.0.1", port);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.problem().rfind("cannot listen on 127.0.0.1 port " + port + ": ", 0), 0u)
        << again.problem();
}

TEST(ListeningSocket, NamesWhereItCannotListen)
{
    for (const auto &[host, port] : {std::pair{"localhost", "2323"}, {"127.0.0.1", "http"},
                                     {"10.999.0.1", "2323"}}) {
        auto socket = open_listening_socket(host, port);
        ASSERT_FALSE(socket) << host;
        EXPECT_EQ(socket.problem().rfind(std::string("cannot listen on ") + host + " port " + port + ": ", 0), 0u)
            << socket.problem();
    }
}

}  // namespace
}  // namespace kelmo
