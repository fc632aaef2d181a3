#pragma once

// Helpers for tests of the platform client: the service with its request
// frame opened, and a short text for the outcome of an operation so that
// tables of cases can compare outcomes as strings.

#include <string>

#include "PTTInfra/Services/PttApiError.h"
#include "PTTInfra/Services/PttApiService.h"
#include "support/qt/TaskRunner.h"

namespace ptt::test {

class PttApiProbe : public PttApiService {
public:
    using PttApiService::currentToken;
    using PttApiService::HttpReply;
    using PttApiService::replaceToken;
    using PttApiService::Request;
    using PttApiService::send;
    using PttApiService::StatusCheck;
};

// "ok", "PttApiError.networkError", "PttApiError.serverError(登录失败)",
// "NetworkTransportError", "NetworkTransportError.timeout", "JsonReaderError".
template <typename T>
std::string describeOutcome(const TaskOutcome<T>& outcome) {
    if (!outcome.finished) return "unfinished";
    if (!outcome.error) return "ok";
    try {
        std::rethrow_exception(outcome.error);
    } catch (const PttApiError& e) {
        std::string text = std::string("PttApiError.") + toString(e.kind());
        if (e.kind() == PttApiError::Kind::serverError || e.kind() == PttApiError::Kind::invalidURL) {
            text += "(" + e.payload().toStdString() + ")";
        }
        return text;
    } catch (const NetworkTransportError& e) {
        return e.isTimeout() ? "NetworkTransportError.timeout" : "NetworkTransportError";
    } catch (const JsonReaderError&) {
        return "JsonReaderError";
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

}  // namespace ptt::test
