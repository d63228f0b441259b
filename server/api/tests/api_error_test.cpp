#include "kuv/api/api_error.hpp"

#include <gtest/gtest.h>

using namespace kuv::api;
using kuv::storage::StorageError;

TEST(ApiError, StatusCodeAndBodyOfEachVariant) {
    struct Case {
        ApiError error;
        int status;
        const char* body;
    } cases[] = {
        {ApiError::not_found(), 404,
         R"({"code":"not_found","message":"not found","protocol_version":"1.0"})"},
        {ApiError::unauthorized(), 401,
         R"({"code":"unauthorized","message":"unauthorized","protocol_version":"1.0"})"},
        {ApiError::forbidden("not the board owner"), 403,
         R"({"code":"forbidden","message":"forbidden: not the board owner","protocol_version":"1.0"})"},
        {ApiError::bad_request(""), 400,
         R"({"code":"bad_request","message":"bad request: ","protocol_version":"1.0"})"},
        {ApiError::rate_limited("try later"), 429,
         R"({"code":"rate_limited","message":"rate limited: try later","protocol_version":"1.0"})"},
        {ApiError(StorageError::database("(code: 1) no such table: x")), 500,
         R"({"code":"internal","message":"storage error: database error: (code: 1) no such table: x","protocol_version":"1.0"})"},
        {ApiError::internal("key \"broken\""), 500,
         R"({"code":"internal","message":"internal error: key \"broken\"","protocol_version":"1.0"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.status(), c.status);
        EXPECT_EQ(c.error.body_json(), c.body);
    }
}

TEST(ApiError, WireCodesKeepTheirStatuses) {
    EXPECT_EQ(code_word(ApiErrorCode::Conflict), "conflict");
    EXPECT_EQ(code_status(ApiErrorCode::Conflict), 409);
    EXPECT_EQ(code_status(ApiErrorCode::ValidationFailed), 422);
    EXPECT_EQ(code_status(ApiErrorCode::RateLimited), 429);
}
