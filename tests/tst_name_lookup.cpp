// SPDX-License-Identifier: MIT

// The link's name lookup, resolveHost, called directly: addresses that need
// no name server, localhost, and names asked of a name server that the test
// plays itself on a loopback address. Pointing the system's resolver at it
// takes root: the test then gives itself, before it starts any thread, a
// private mount namespace whose /etc/resolv.conf names that server.

#include "lasterror.h"
#include "resolver.h"
#include "testskip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A call that should end within its deadline is given this much, so that
// only a real hang fails.
constexpr qint64 generousMs = 5000;

std::string linkName(const QByteArray &host)
{
    return "tcp:" + host.toStdString() + ":2540";
}

QByteArray timedOut(const QByteArray &host)
{
    return QByteArray::fromStdString(linkName(host)) + ": the name server did not answer within the timeout";
}

std::vector<SocketAddress> resolve(const QByteArray &host, qint64 deadlineMs, quint16 port = 2540)
{
    return resolveHost(host.toStdString(), port, QDeadlineTimer(deadlineMs), linkName(host));
}

QString textOf(const SocketAddress &address)
{
    return QHostAddress(reinterpret_cast<const sockaddr *>(&address.address)).toString();
}

quint16 portOf(const SocketAddress &address)
{
    return ntohs(address.address.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6 *>(&address.address)->sin6_port
                     : reinterpret_cast<const sockaddr_in *>(&address.address)->sin_port);
}

int threadCount()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The name and the type that a query asks for, and where its question
// ends; false when it is not a query with one question.
bool readQuestion(const QByteArray &query, QByteArray &name, quint16 &type, qsizetype &end)
{
    qsizetype at = 12;
    while (at < query.size() && query.at(at) != 0) {
        const int length = quint8(query.at(at));
        if (length > 63 || at + 1 + length >= query.size())
            return false;
        name += (name.isEmpty() ? QByteArray() : QByteArray(".")) + query.mid(at + 1, length).toLower();
        at += 1 + length;
    }
    if (at + 5 > query.size())
        return false;
    type = quint16(quint8(query.at(at + 1)) << 8 | quint8(query.at(at + 2)));
    end = at + 5;
    return true;
}

// A name server on a loopback address. Names that begin with "silent" get
// no answer at all; names that begin with "late" get 127.0.0.9 (and no
// IPv6 address) 400 ms after they were asked; any other name gets "no such
// name" at once. It counts the questions for each name's IPv4 address.
class NameServer
{
public:
    explicit NameServer(const QByteArray &address)
    {
        socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        if (socket < 0 || ::inet_pton(AF_INET, address.constData(), &at.sin_addr) != 1
            || ::bind(socket, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0)
            return;
        serving = true;
        server = std::thread([this] { serve(); });
    }
    ~NameServer()
    {
        serving = false;
        if (server.joinable())
            server.join();
        if (socket >= 0)
            ::close(socket);
    }
    NameServer(const NameServer &) = delete;
    NameServer &operator=(const NameServer &) = delete;

    bool usable() const { return serving; }

    int questionsFor(const QByteArray &name)
    {
        const QMutexLocker lock(&mutex);
        return questions[name];
    }

private:
    struct Delayed
    {
        std::chrono::steady_clock::time_point due;
        QByteArray reply;
        sockaddr_in to;
    };

    void serve()
    {
        std::vector<Delayed> delayed;
        while (serving) {
            pollfd readable{socket, POLLIN, 0};
            if (::poll(&readable, 1, 10) > 0)
                answer(delayed);
            const auto now = std::chrono::steady_clock::now();
            for (auto next = delayed.begin(); next != delayed.end();) {
                if (next->due > now) {
                    ++next;
                    continue;
                }
                ::sendto(socket, next->reply.constData(), static_cast<size_t>(next->reply.size()), 0,
                         reinterpret_cast<const sockaddr *>(&next->to), sizeof next->to);
                next = delayed.erase(next);
            }
        }
    }

    void answer(std::vector<Delayed> &delayed)
    {
        QByteArray query(512, '\0');
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t size = ::recvfrom(socket, query.data(), static_cast<size_t>(query.size()), 0,
                                        reinterpret_cast<sockaddr *>(&from), &fromLength);
        QByteArray name;
        quint16 type = 0;
        qsizetype end = 0;
        if (size < 12 || !readQuestion(query.left(size), name, type, end))
            return;
        constexpr quint16 ipv4 = 1;
        if (type == ipv4) {
            const QMutexLocker lock(&mutex);
            ++questions[name];
        }
        if (name.startsWith("silent"))
            return;
        const bool known = name.startsWith("late");
        QByteArray reply = query.left(end);
        reply[2] = char(0x80 | (query.at(2) & 0x79)); // a response, with the query's opcode and recursion flag
        reply[3] = char(known ? 0x80 : 0x83);         // recursion available; no error, or no such name
        const bool withAddress = known && type == ipv4;
        reply.replace(4, 8, QByteArray("\0\1\0\0\0\0\0\0", 8));
        reply[7] = char(withAddress ? 1 : 0);
        if (withAddress)
            reply += QByteArray("\xc0\x0c\0\1\0\1\0\0\0\x3c\0\4\x7f\0\0\x09", 16);
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(known ? 400 : 0);
        delayed.push_back(Delayed{due, reply, from});
    }

    int socket = -1;
    std::atomic<bool> serving{false};
    std::thread server;
    QMutex mutex;
    std::map<QByteArray, int> questions;
};

// Runs `call` on a thread of its own that the system refuses to start any
// thread for, as it does for a process at its limit. False when no such
// refusal can be set up here.
template<typename Call>
bool runWhereNoThreadStarts(Call call)
{
    bool refusing = false;
    std::thread([&refusing, &call] {
        sock_filter rules[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_clone3
            // Unknown, so that the C library falls back on clone().
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
#endif
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{static_cast<unsigned short>(std::size(rules)), rules};
        refusing = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
                   && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
        if (refusing)
            call();
    }).join();
    return refusing;
}

// Root only: this process, alone, in a mount namespace of its own where
// /etc/resolv.conf names `nameServer`, which never gives up on its own
// within a test.
bool useOwnNameServer(const QByteArray &nameServer)
{
    if (::geteuid() != 0)
        return false;
    char path[] = "/tmp/tst_name_lookup-resolv.conf-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return false;
    const QByteArray text = "nameserver " + nameServer + "\noptions timeout:30 attempts:1\n";
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    const bool mounted = written && ::unshare(CLONE_NEWNS) == 0
                         && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                         && ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path);
    return mounted;
}

} // namespace

class TestNameLookup : public QObject
{
    Q_OBJECT

public:
    TestNameLookup(const QByteArray &nameServerAddress, bool ownResolver)
        : nameServerAddress(nameServerAddress)
        , ownResolver(ownResolver)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void addresses_data();
    void addresses();
    void unknownNameFailsAtOnce();
    void oneLookupLeftBehindPerName();
    void callsAtOnceShareOneLookup_data();
    void callsAtOnceShareOneLookup();
    void laterCallGetsThePendingAnswer();
    void noThreadToLookUpWith();

private:
    // Why the test's name server is not there, or null.
    const char *noNameServer() const;

    const QByteArray nameServerAddress;
    const bool ownResolver;
    std::unique_ptr<NameServer> nameServer;
};

void TestNameLookup::initTestCase()
{
    if (ownResolver)
        nameServer = std::make_unique<NameServer>(nameServerAddress);
}

void TestNameLookup::cleanupTestCase()
{
    nameServer.reset();
}

const char *TestNameLookup::noNameServer() const
{
    if (!ownResolver)
        return "a name server of the test's own needs root and a private mount namespace";
    if (!nameServer || !nameServer->usable())
        return "port 53 of the test's name server address cannot be had";
    return nullptr;
}

void TestNameLookup::addresses_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QString>("address");
    QTest::addColumn<qint64>("deadlineMs");

    // An address needs no lookup, so no time at all is enough.
    QTest::newRow("IPv4 address") << QByteArrayLiteral("127.0.0.1") << QStringLiteral("127.0.0.1") << qint64(0);
    QTest::newRow("IPv6 address") << QByteArrayLiteral("::1") << QStringLiteral("::1") << qint64(0);
    QTest::newRow("localhost") << QByteArrayLiteral("localhost") << QStringLiteral("127.0.0.1") << generousMs;
}

// The address comes with the port set, and a connect to it reaches a
// server listening there.
void TestNameLookup::addresses()
{
    QFETCH(QByteArray, host);
    QFETCH(QString, address);
    QFETCH(qint64, deadlineMs);
    QTcpServer server;
    if (!server.listen(QHostAddress(address)))
        SKIP_OR_FAIL_UNDER_CI("this loopback address cannot be listened on here");

    const std::vector<SocketAddress> found = resolve(host, deadlineMs, server.serverPort());
    QVERIFY2(!found.empty(), LastError::text());
    const auto match = std::find_if(found.begin(), found.end(),
                                    [&address](const SocketAddress &each) { return textOf(each) == address; });
    QVERIFY(match != found.end());
    QCOMPARE(portOf(*match), server.serverPort());

    const int client = ::socket(match->address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(client >= 0);
    const int connected = ::connect(client, reinterpret_cast<const sockaddr *>(&match->address), match->length);
    ::close(client);
    QCOMPARE(connected, 0);
    QVERIFY(server.waitForNewConnection(generousMs));
}

void TestNameLookup::unknownNameFailsAtOnce()
{
    if (const char *why = noNameServer())
        SKIP_OR_FAIL_UNDER_CI(why);
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(resolve("no-such-board.example", generousMs).empty());
    QVERIFY2(elapsed.elapsed() < 1000, QByteArray::number(elapsed.elapsed()));
    QCOMPARE(int(LastError::code()), int(JATL_CONNECT_FAILED));
    QVERIFY2(QByteArray(LastError::text()).startsWith("tcp:no-such-board.example:2540: "), LastError::text());
}

// With a name server that never answers, each call gives up at its own
// deadline, and each name has at most one lookup left running behind.
void TestNameLookup::oneLookupLeftBehindPerName()
{
    if (const char *why = noNameServer())
        SKIP_OR_FAIL_UNDER_CI(why);
    const QList<QByteArray> names{QByteArrayLiteral("silent-a.example"), QByteArrayLiteral("silent-b.example")};
    const int before = threadCount();
    for (int round = 0; round < 10; ++round) {
        for (const QByteArray &name : names) {
            QElapsedTimer elapsed;
            elapsed.start();
            QVERIFY(resolve(name, 30).empty());
            QVERIFY2(elapsed.elapsed() >= 29 && elapsed.elapsed() < generousMs, QByteArray::number(elapsed.elapsed()));
            QCOMPARE(int(LastError::code()), int(JATL_TIMEOUT));
            QCOMPARE(QByteArray(LastError::text()), timedOut(name));
        }
    }
    const int added = threadCount() - before;
    QVERIFY2(added <= names.size(), QByteArray::number(added));
    for (const QByteArray &name : names)
        QCOMPARE(nameServer->questionsFor(name), 1);
}

void TestNameLookup::callsAtOnceShareOneLookup_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<qint64>("deadlineMs");
    QTest::addColumn<bool>("answered");

    QTest::newRow("name server silent") << QByteArrayLiteral("silent-shared.example") << qint64(300) << false;
    QTest::newRow("name server late") << QByteArrayLiteral("late-shared.example") << generousMs << true;
}

// Calls for one name at the same time start one lookup between them, and
// each gets its answer, or gives up at its deadline.
void TestNameLookup::callsAtOnceShareOneLookup()
{
    QFETCH(QByteArray, name);
    QFETCH(qint64, deadlineMs);
    QFETCH(bool, answered);
    if (const char *why = noNameServer())
        SKIP_OR_FAIL_UNDER_CI(why);
    constexpr int callers = 8;
    const int before = threadCount();
    std::promise<void> go;
    const std::shared_future<void> start = go.get_future().share();
    std::atomic<int> done{0};
    std::vector<QByteArray> outcomes(callers);
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller) {
        threads.emplace_back([&, caller] {
            start.wait();
            const std::vector<SocketAddress> found = resolve(name, deadlineMs);
            outcomes[caller] = found.empty() ? QByteArray(LastError::text()) : textOf(found.front()).toLatin1();
            ++done;
        });
    }
    go.set_value();
    int most = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (done < callers && elapsed.elapsed() < generousMs * 2) {
        most = qMax(most, threadCount());
        QThread::msleep(5);
    }
    for (std::thread &thread : threads)
        thread.join();

    QVERIFY2(most - before <= callers + 1, QByteArray::number(most - before));
    const QByteArray expected = answered ? QByteArrayLiteral("127.0.0.9") : timedOut(name);
    for (const QByteArray &outcome : outcomes)
        QCOMPARE(outcome, expected);
    QCOMPARE(nameServer->questionsFor(name), 1);
}

// A call that comes while an earlier lookup of its name is still under way
// waits for that lookup's answer instead of asking again; once the answer
// has come, the next call asks anew.
void TestNameLookup::laterCallGetsThePendingAnswer()
{
    if (const char *why = noNameServer())
        SKIP_OR_FAIL_UNDER_CI(why);
    const QByteArray name = QByteArrayLiteral("late-again.example");
    QVERIFY(resolve(name, 50).empty());
    QCOMPARE(int(LastError::code()), int(JATL_TIMEOUT));

    std::vector<SocketAddress> found = resolve(name, generousMs);
    QVERIFY2(!found.empty(), LastError::text());
    QCOMPARE(textOf(found.front()), QStringLiteral("127.0.0.9"));
    QCOMPARE(nameServer->questionsFor(name), 1);

    found = resolve(name, generousMs);
    QVERIFY2(!found.empty(), LastError::text());
    QCOMPARE(nameServer->questionsFor(name), 2);
}

// A lookup thread that cannot be started fails the call with code 3, and
// leaves nothing behind that would hold up the next lookup of the name.
void TestNameLookup::noThreadToLookUpWith()
{
    std::vector<SocketAddress> found(1);
    int code = 0;
    QByteArray text;
    const bool refused = runWhereNoThreadStarts([&] {
        found = resolve("localhost", generousMs);
        code = LastError::code();
        text = LastError::text();
    });
    if (!refused)
        SKIP_OR_FAIL_UNDER_CI("no seccomp filter can be set up here");
    QVERIFY(found.empty());
    QCOMPARE(code, int(JATL_CONNECT_FAILED));
    QVERIFY2(text.startsWith("tcp:localhost:2540: no thread could be started for the name lookup: "), text);

    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY2(!resolve("localhost", generousMs).empty(), LastError::text());
    QVERIFY2(elapsed.elapsed() < 1000, QByteArray::number(elapsed.elapsed()));
}

int main(int argc, char *argv[])
{
    // An address of its own in 127.53.0.0/16, so that this test and
    // another playing a name server at the same time do not meet.
    const pid_t pid = ::getpid();
    const QByteArray nameServerAddress =
        "127.53." + QByteArray::number((pid >> 8) & 0xff) + '.' + QByteArray::number((pid & 0xff) | 1);
    const bool ownResolver = useOwnNameServer(nameServerAddress);
    QCoreApplication app(argc, argv);
    TestNameLookup test(nameServerAddress, ownResolver);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_name_lookup.moc"
