// Error types of the update subsystem. Every message is meant for the user as it stands and
// never carries key material, tokens or other secrets. Any thread.
#pragma once

#include "core/models/user_error.h"

#include <optional>
#include <string>

namespace sorvana::core {

// A value from the service, the cache or the package that fails a check (manifest fields,
// versions, times, package size and hash, archive paths).
class InvalidValueError : public UserError {
public:
    using UserError::UserError;
};

// An envelope whose payload or signature is missing or does not verify.
class SignatureError : public InvalidValueError {
public:
    using InvalidValueError::InvalidValueError;
};

// A build setting or development override that cannot be used (plain-http endpoint,
// malformed public key, unreadable CA bundle). Raised when the update machinery is built.
class ConfigurationError : public UserError {
public:
    using UserError::UserError;
};

// The service answered with an error or with something that is not a JSON object.
class ApiError : public UserError {
public:
    explicit ApiError(const std::string& message, std::optional<int> status_code = std::nullopt,
                      std::string code = {})
        : UserError(message), status_code_(status_code), code_(std::move(code)) {}
    std::string message() const { return what(); }
    std::optional<int> status_code() const { return status_code_; }
    const std::string& code() const { return code_; }

private:
    std::optional<int> status_code_;
    std::string code_;
};

// The service or the download host could not be reached at all (resolution, connection, TLS,
// timeout, interrupted transfer). Callers fall back to the cached policy or keep the partial file.
class NetworkUnavailable : public ApiError {
public:
    explicit NetworkUnavailable(const std::string& message) : ApiError(message) {}
};

// The caller stopped a package download; what arrived stays for the next attempt.
class DownloadCancelled : public UserError {
public:
    DownloadCancelled() : UserError("Đã dừng tải bản cập nhật; dữ liệu đã tải được giữ lại để tiếp tục.") {}
};

}  // namespace sorvana::core
