#include "tools/line/connection.h"

#include <sys/socket.h>

#include <algorithm>

namespace velmora::line {

namespace {

constexpr short readable = POLLIN | POLLHUP | POLLERR;

}  // namespace

Connection::Connection(Fd client, Fd server, Clock::time_point opened, const Shape& shape)
    : client_(std::move(client)), server_(std::move(server)), opened_(opened), shape_(shape), up_(shape.queue_cap),
      down_(shape.queue_cap)
{
    if (!server_)
        refuse();
}

void Connection::refuse()
{
    server_.reset();
    up_.drop();
    down_.queue_reset(opened_ + 2 * shape_.one_way);
}

void Connection::want(pollfd& client, pollfd& server) const
{
    const auto events = [](bool input, bool output) {
        return static_cast<short>((input ? POLLIN : 0) | (output ? POLLOUT : 0));
    };
    client = {client_.get(), events(up_.wants_input(), down_.blocked()), 0};
    server = {server_.get(), connected_ ? events(down_.wants_input(), up_.blocked()) : static_cast<short>(POLLOUT), 0};
    // A socket with nothing asked of it would still wake the loop with POLLHUP over and over.
    if (client.events == 0)
        client.fd = -1;
    if (server.events == 0 || !server_)
        server.fd = -1;
}

Connection::Clock::time_point Connection::next_due(const Bandwidth& bandwidth) const
{
    const Clock::time_point down = down_.next_due(bandwidth.down);
    return connected_ ? std::min(down, up_.next_due(bandwidth.up)) : down;
}

bool Connection::step(short client_events, short server_events, Clock::time_point now, Bandwidth& bandwidth,
                      std::vector<char>& scratch)
{
    if (!connected_ && server_ && (server_events & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(server_.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0)
            connected_ = true;
        else
            refuse();
    }
    // The client thinks itself connected as soon as the line took its connection, where a real
    // line's handshake takes a round trip: its first bytes arrive no earlier than after that
    // round trip and half another, and the server's no earlier than after one.
    if ((client_events & readable) != 0)
        up_.read(client_.get(), std::max(now + shape_.one_way, opened_ + 3 * shape_.one_way), scratch);
    if (connected_ && (server_events & readable) != 0)
        down_.read(server_.get(), std::max(now + shape_.one_way, opened_ + 2 * shape_.one_way), scratch);

    peak_held_ = std::max({peak_held_, up_.held(), down_.held()});

    const auto up = connected_ ? up_.deliver(server_.get(), now, bandwidth.up) : Direction::Delivery::fine;
    const auto down = down_.deliver(client_.get(), now, bandwidth.down);
    if (up == Direction::Delivery::reset_due || down == Direction::Delivery::reset_due) {
        reset_connection(client_);
        reset_connection(server_);
        return false;
    }
    // A side that refuses bytes has gone; the other side hears of it as a reset, after what
    // is already on its way to it.
    if (up == Direction::Delivery::destination_gone) {
        up_.drop();
        down_.queue_reset(now + shape_.one_way);
    }
    if (down == Direction::Delivery::destination_gone) {
        down_.drop();
        up_.queue_reset(now + shape_.one_way);
    }
    return !(up_.ended() && down_.ended());
}

}  // namespace velmora::line
