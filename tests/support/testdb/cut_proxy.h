#pragma once
// A network between the program and the test server that a test can cut at chosen points: a TCP
// proxy on loopback forwarding every connection to the server as it is.
//
//   jw::test::CutProxy proxy(db.params().host, db.params().port);
//   params.port = proxy.port();                  // the program connects through it
//   proxy.cutAtNextCommit(CutProxy::AtCommit::AfterAnswer);
//
// A cut at COMMIT acts on the next COMMIT statement any connection sends through the proxy:
// Before drops it and closes the connection (the server never sees it and rolls the transaction
// back when the connection goes); AfterAnswer passes it, waits until the server has answered (so
// it has committed), drops the answer and closes the connection. Either way the client sees a lost
// connection. refuseConnections(true) closes every new connection at once: a server that cannot be
// reached.
#include <atomic>
#include <memory>
#include <string>

namespace jw::test {

class CutProxy {
public:
    enum class AtCommit { Pass, Before, AfterAnswer };

    CutProxy(std::string host, unsigned port);
    ~CutProxy();
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    unsigned port() const;
    void cutAtNextCommit(AtCommit how);
    // Whether the cut at COMMIT happened.
    bool commitCut() const;
    void refuseConnections(bool refuse);
    // Closes every connection open now.
    void cutAll();
    // Connections passed on to the server so far.
    int connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace jw::test
