#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/providers/claude/cookie_reader.h"
#include "platform/website_data.h"
#include "support/fake_shell.h"

namespace vantor::test {

// A sign-in store for the web road and the connection tasks: the cookies it holds (cleared by
// clear_all unless sticky), or every read answered by a script. Safe across threads.
class ScriptedStore : public WebsiteData {
  public:
    using Answer = std::function<Result<std::vector<Cookie>>(int read)>;

    Result<std::vector<Cookie>> cookies(const std::string& url) override {
        std::unique_lock lock(mutex_);
        urls_.push_back(url);
        const int read = reads_++;
        if (answer_) {
            Answer answer = answer_;
            lock.unlock();
            return answer(read);
        }
        if (fail_reads_) {
            return Error{kCookiesReadError};
        }
        return cookies_;
    }
    Status clear_all() override {
        std::lock_guard lock(mutex_);
        ++clears_;
        if (!sticky_) {
            cookies_.clear();
        }
        return {};
    }

    void set(std::vector<Cookie> cookies) {
        std::lock_guard lock(mutex_);
        cookies_ = std::move(cookies);
    }
    void script(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    // Cookies that survive clearing.
    void set_sticky(bool sticky) {
        std::lock_guard lock(mutex_);
        sticky_ = sticky;
    }
    void fail_reads(bool fail) {
        std::lock_guard lock(mutex_);
        fail_reads_ = fail;
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int clears() const {
        std::lock_guard lock(mutex_);
        return clears_;
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return cookies_.empty();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Cookie> cookies_;
    Answer answer_;
    bool sticky_ = false;
    bool fail_reads_ = false;
    int reads_ = 0;
    int clears_ = 0;
    std::vector<std::string> urls_;
};

inline Cookie make_cookie(std::string name, std::string value) {
    Cookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    return c;
}

// The web road's reader over a scripted store; available until switched off (as the host's is
// while window "main" exists).
class StoreCookieReader : public CookieReader {
  public:
    explicit StoreCookieReader(ScriptedStore& store) : store_(store) {}
    bool available() override { return available_; }
    Result<std::vector<Cookie>> cookies(const std::string& url) override {
        return store_.cookies(url);
    }
    void set_available(bool available) { available_ = available; }

  private:
    ScriptedStore& store_;
    std::atomic<bool> available_{true};
};

// The fake shell with a scripted sign-in store.
class StoreShell : public FakeShell {
  public:
    WebsiteData& website_data() override { return store; }
    ScriptedStore store;
};

}  // namespace vantor::test
