#pragma once
// The statement stream: one session hook feeding any number of listeners (the replication feed,
// the SQL trace window, tests). A listener stays until its Subscription is destroyed or removed.
// Listeners run in the order they were added; an exception of one is dropped and the others
// still run; one may add or remove listeners while it runs (the change applies from the next
// statement on).
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/db/session.h"

namespace jw {

namespace detail {
// The listeners of one stream; subscriptions hold it weakly so that they may outlive the stream.
struct StatementListeners {
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<std::function<void(const StatementEvent&)>> fn;
    };
    std::vector<Entry> listeners;
    std::uint64_t lastId = 0;
    bool erase(std::uint64_t id) {
        const auto before = listeners.size();
        std::erase_if(listeners, [id](const Entry& e) { return e.id == id; });
        return listeners.size() != before;
    }
};
}  // namespace detail

class StatementStream {
public:
    using Listener = std::function<void(const StatementEvent&)>;

    // Removes its listener when destroyed (or at remove()); harmless after the stream is gone.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& o) noexcept : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
        Subscription& operator=(Subscription&& o) noexcept {
            if (this != &o) {
                remove();
                state_ = std::move(o.state_);
                id_ = std::exchange(o.id_, 0);
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { remove(); }

        std::uint64_t id() const { return id_; }
        void remove() {
            if (auto s = state_.lock()) s->erase(id_);
            state_.reset();
            id_ = 0;
        }

    private:
        friend class StatementStream;
        using State = detail::StatementListeners;
        Subscription(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    StatementStream() : state_(std::make_shared<detail::StatementListeners>()) {}
    StatementStream(const StatementStream&) = delete;
    StatementStream& operator=(const StatementStream&) = delete;

    [[nodiscard]] Subscription add(Listener listener) {
        const std::uint64_t id = ++state_->lastId;
        state_->listeners.push_back({id, std::make_shared<Listener>(std::move(listener))});
        return Subscription(state_, id);
    }
    // Removes a listener by its id; false when there is none.
    bool remove(std::uint64_t id) { return state_->erase(id); }
    std::size_t size() const { return state_->listeners.size(); }

    // Feeds one statement to every listener.
    void operator()(const StatementEvent& e) const {
        const auto listeners = state_->listeners;   // listeners may change the list meanwhile
        for (const auto& l : listeners) {
            try {
                (*l.fn)(e);
            } catch (...) {
                // a listener never disturbs the statement or the other listeners
            }
        }
    }

private:
    std::shared_ptr<detail::StatementListeners> state_;
};

}  // namespace jw
