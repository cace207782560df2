// SPDX-License-Identifier: MIT

#include "resolver.h"

#include "lasterror.h"

#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#ifndef Q_OS_WIN
#include <netdb.h>
#include <netinet/in.h>
#endif

namespace {

struct Answer
{
    int status = 0; // getaddrinfo's
    std::vector<SocketAddress> addresses;
};

// getaddrinfo's failure in words (Windows has a narrow and a wide form).
std::string lookupError(int status)
{
#ifdef Q_OS_WIN
    return ::gai_strerrorA(status);
#else
    return ::gai_strerror(status);
#endif
}

// Takes as long as the name servers do, which can be far beyond any timeout.
Answer lookUp(const std::string &host, int flags)
{
#ifdef Q_OS_WIN
    WSADATA version;
    const bool started = ::WSAStartup(MAKEWORD(2, 2), &version) == 0;
#endif
    Answer answer;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo *found = nullptr;
    answer.status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    for (const addrinfo *at = found; at; at = at->ai_next) {
        SocketAddress address{};
        if (at->ai_addrlen > sizeof address.address)
            continue;
        std::memcpy(&address.address, at->ai_addr, at->ai_addrlen);
        address.length = static_cast<socklen_t>(at->ai_addrlen);
        answer.addresses.push_back(address);
    }
    if (found)
        ::freeaddrinfo(found);
#ifdef Q_OS_WIN
    if (started)
        ::WSACleanup();
#endif
    return answer;
}

void setPort(SocketAddress &address, quint16 port)
{
    if (address.address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in *>(&address.address)->sin_port = htons(port);
    else if (address.address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&address.address)->sin6_port = htons(port);
}

// The lookups under way, by name.
struct Lookups
{
    std::mutex mutex;
    std::map<std::string, std::shared_future<Answer>> running;
};

// Never destroyed: a lookup left to finish alone may end while the
// process exits, after its static objects are gone.
Lookups &lookups()
{
    static auto *const all = new Lookups;
    return *all;
}

// The answer that the lookup of `host` under way will give, or that of a
// new one. Nothing, with LastError set, when no thread can be started.
std::optional<std::shared_future<Answer>> lookUpOnce(const std::string &host, const std::string &linkName)
{
    Lookups &all = lookups();
    const std::lock_guard<std::mutex> lock(all.mutex);
    const auto running = all.running.find(host);
    if (running != all.running.end())
        return running->second;
    auto promise = std::make_shared<std::promise<Answer>>();
    std::shared_future<Answer> answer = promise->get_future().share();
    try {
        std::thread([host, promise] {
            Answer found = lookUp(host, 0);
            Lookups &all = lookups();
            // Answered and forgotten at once: a later call asks anew.
            const std::lock_guard<std::mutex> lock(all.mutex);
            all.running.erase(host);
            promise->set_value(std::move(found));
        }).detach();
    } catch (const std::system_error &error) {
        LastError::set(JATL_CONNECT_FAILED,
                       linkName + ": no thread could be started for the name lookup: " + error.what());
        return std::nullopt;
    }
    all.running.emplace(host, answer);
    return answer;
}

bool answeredBy(const std::shared_future<Answer> &answer, QDeadlineTimer deadline)
{
    if (deadline.isForever()) {
        answer.wait();
        return true;
    }
    return answer.wait_for(deadline.remainingTimeAsDuration()) == std::future_status::ready;
}

} // namespace

std::vector<SocketAddress> resolveHost(const std::string &host, quint16 port, QDeadlineTimer deadline,
                                       const std::string &linkName)
{
    Answer answer = lookUp(host, AI_NUMERICHOST);
    if (answer.status != 0) {
        const std::optional<std::shared_future<Answer>> lookup = lookUpOnce(host, linkName);
        if (!lookup)
            return {};
        if (!answeredBy(*lookup, deadline)) {
            LastError::set(JATL_TIMEOUT, linkName + ": the name server did not answer within the timeout");
            return {};
        }
        answer = lookup->get();
    }
    if (answer.status != 0) {
        LastError::set(JATL_CONNECT_FAILED, linkName + ": " + lookupError(answer.status));
        return {};
    }
    for (SocketAddress &address : answer.addresses)
        setPort(address, port);
    return std::move(answer.addresses);
}
