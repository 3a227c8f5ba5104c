#pragma once

// The loopback provider service (provider_service.py) for one test: HTTPS
// with a certificate made by openssl for the test, or plain HTTP. Replies are
// scripted per request number; requests are read back as recorded.

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.hpp"
#include "platform/child_process.hpp"
#include "support/log_test_support.hpp"

namespace narvo::test {

class ProviderService {
public:
    enum class Scheme { Https, Http };

    explicit ProviderService(const std::filesystem::path& folder, Scheme scheme = Scheme::Https) : folder_(folder) {
        std::filesystem::create_directories(folder_ / "served");
        std::vector<std::string> argv{"python3", std::string(NARVO_SOURCE_DIR) + "/tests/ai/provider_service.py",
                                      (folder_ / "served").string()};
        if (scheme == Scheme::Https) {
            cert_ = folder_ / "cert.pem";
            const auto key = folder_ / "key.pem";
            auto openssl = platform::spawn_process(std::vector<std::string>{
                "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key.string(), "-out", cert_.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1"});
            if (!openssl || !openssl->wait().value().success()) {
                ADD_FAILURE() << "openssl could not make the test certificate";
                return;
            }
            argv.push_back(cert_.string());
            argv.push_back(key.string());
        }
        platform::SpawnOptions options;
        options.stdout_stream = platform::StdStream::Pipe;
        auto server = platform::spawn_process(argv, options);
        if (!server) {
            ADD_FAILURE() << server.error();
            return;
        }
        server_.emplace(std::move(*server));
        std::string port;
        // A loaded machine may take tens of seconds to start Python with its TLS module.
        for (char c = 0; c != '\n';) {
            pollfd ready{server_->stdout_pipe.get(), POLLIN, 0};
            if (::poll(&ready, 1, 120'000) <= 0 || ::read(server_->stdout_pipe.get(), &c, 1) != 1) break;
            if (c != '\n') port += c;
        }
        EXPECT_FALSE(port.empty()) << "the provider service did not start";
        base_ = std::string(scheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + port;
    }
    ~ProviderService() {
        if (server_) {
            (void)server_->kill_group(SIGKILL);
            (void)server_->wait();
        }
    }

    // "https://127.0.0.1:{port}".
    const std::string& base() const { return base_; }
    const std::filesystem::path& certificate() const { return cert_; }

    // The reply to request n (from 1): a JSON object as provider_service.py reads it.
    void script(int n, const std::string& reply_json) const {
        std::ofstream(folder_ / "served" / ("reply_" + std::to_string(n) + ".json")) << reply_json;
    }
    // A 200 reply whose body is `body`.
    void answer(int n, const std::string& body) const {
        json::Value reply = json::Value::object();
        reply.set("status", json::Value(std::uint64_t{200}));
        reply.set("body", json::Value(body));
        script(n, json::write_compact(reply));
    }

    // Request n as recorded, or null when it never arrived.
    json::Value request(int n) const {
        std::ifstream in(folder_ / "served" / ("request_" + std::to_string(n) + ".json"));
        if (!in) return json::Value();
        std::stringstream text;
        text << in.rdbuf();
        return json::parse(text.str()).value_or(json::Value());
    }
    // The body of request n as the bytes sent (the record holds them as latin-1 text).
    std::string sent_body(int n) const {
        const json::Value recorded = request(n);
        const json::Value* body = recorded.find("body");
        if (!body || !body->is_string()) return {};
        const std::string& text = body->as_string();
        std::string bytes;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto lead = static_cast<unsigned char>(text[i]);
            if (lead < 0x80 || i + 1 == text.size()) {
                bytes.push_back(text[i]);
            } else {
                bytes.push_back(static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F)));
            }
        }
        return bytes;
    }
    int request_count() const {
        int n = 0;
        while (std::filesystem::exists(folder_ / "served" / ("request_" + std::to_string(n + 1) + ".json"))) ++n;
        return n;
    }
    // Whether the stall scripted for request n has run its whole time.
    bool stall_ended(int n) const {
        return std::filesystem::exists(folder_ / "served" / ("stall_ended_" + std::to_string(n)));
    }

    // Whether the client hung up on the hold scripted for request n.
    bool client_left(int n) const {
        return std::filesystem::exists(folder_ / "served" / ("client_left_" + std::to_string(n)));
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path cert_;
    std::optional<platform::ChildProcess> server_;
    std::string base_;
};

// A chat-completions reply whose message content is `content`.
inline std::string chat_reply(const std::string& content, const std::string& finish_reason = "stop") {
    json::Value message = json::Value::object();
    message.set("role", json::Value("assistant"));
    message.set("content", json::Value(content));
    json::Value choice = json::Value::object();
    choice.set("message", std::move(message));
    choice.set("finish_reason", json::Value(finish_reason));
    json::Value reply = json::Value::object();
    json::Value choices = json::Value::array();
    choices.push(std::move(choice));
    reply.set("choices", std::move(choices));
    return json::write_compact(reply);
}

}  // namespace narvo::test
