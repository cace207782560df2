// SPDX-License-Identifier: MIT

#include "resolver.h"

#include "lasterror.h"

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <netdb.h>

// The system's resolver can wait far longer than the timeout for a name
// server that does not answer, so the lookup runs on a thread of its own,
// which is left to finish alone when the time is up.
std::vector<ResolvedAddress> resolveHost(const std::string &host, unsigned short port, QDeadlineTimer deadline,
                                         const std::string &linkName)
{
    struct Answer
    {
        int status = 0;
        std::vector<ResolvedAddress> addresses;
    };
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = promise->get_future();
    std::thread([promise, host, service = std::to_string(port)] {
        Answer answer;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *found = nullptr;
        answer.status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        for (const addrinfo *at = found; at; at = at->ai_next) {
            ResolvedAddress address{};
            address.length = static_cast<socklen_t>(qMin<size_t>(at->ai_addrlen, sizeof address.storage));
            std::memcpy(&address.storage, at->ai_addr, address.length);
            answer.addresses.push_back(address);
        }
        if (found)
            ::freeaddrinfo(found);
        promise->set_value(std::move(answer));
    }).detach();

    if (future.wait_for(std::chrono::milliseconds(deadline.remainingTime())) != std::future_status::ready) {
        LastError::set(JATL_TIMEOUT, linkName + ": the name server did not answer within the timeout");
        return {};
    }
    Answer answer = future.get();
    if (answer.status != 0) {
        LastError::set(JATL_CONNECT_FAILED, linkName + ": " + ::gai_strerror(answer.status));
        return {};
    }
    return std::move(answer.addresses);
}
