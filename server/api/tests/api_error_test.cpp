/*
 * Pins what a client receives for an API error: the HTTP status and the exact JSON text. The first
 * test builds errors through the named makers and from storage failures, the second from OAuth
 * refusals, which add two members to the same body, and the last asks the code tables directly.
 * The expected bodies are whole literals, so a changed wording, member order or protocol version
 * fails here. The tests share no state and can run in any order.
 */
#include "kuv/api/api_error.hpp"

#include <gtest/gtest.h>

using namespace kuv::api;
using kuv::storage::OAuthStoreError;
using kuv::storage::StorageError;

// What an internal error wraps decides its status: a full disk gives the same 507 whether the
// StorageError is passed directly, through internal() or inside an OAuthStoreError. An empty text
// is no special case, as bad_request("") keeps its prefix and ends in "bad request: " with the
// space.
TEST(ApiError, StatusCodeAndBodyOfEachVariant) {
    struct Case {
        // Storage failures share the code "internal" under 500, 503 and 507, so a client tells
        // them apart by status. For 503 and 507 the inner text gives way to a fixed message: "pool
        // timed out" and "(code: 5) database is locked" end in the same body.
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
        // A busy database: the wait ran out, nothing changed, the request may be repeated.
        {ApiError(StorageError::busy("(code: 5) database is locked")), 503,
         R"({"code":"internal","message":"unavailable: the database is busy, retry later","protocol_version":"1.0"})"},
        {ApiError::internal(StorageError::busy("pool timed out")), 503,
         R"({"code":"internal","message":"unavailable: the database is busy, retry later","protocol_version":"1.0"})"},
        // A full disk: the write was refused, nothing written, repeatable once there is room.
        {ApiError(StorageError::full("(code: 13) database or disk is full")), 507,
         R"({"code":"internal","message":"insufficient storage: the disk is full","protocol_version":"1.0"})"},
        {ApiError::internal(StorageError::full("No space left on device")), 507,
         R"({"code":"internal","message":"insufficient storage: the disk is full","protocol_version":"1.0"})"},
        {ApiError::internal(OAuthStoreError::from(StorageError::full("(code: 13) full"))), 507,
         R"({"code":"internal","message":"insufficient storage: the disk is full","protocol_version":"1.0"})"},
        // The OAuth store's failures keep their message; a busy database under one is a 503.
        {ApiError::internal(
             OAuthStoreError::from(StorageError::busy("(code: 5) database is locked"))),
         503,
         R"({"code":"internal","message":"unavailable: the database is busy, retry later","protocol_version":"1.0"})"},
        {ApiError::internal(OAuthStoreError::from(StorageError::database("(code: 19) UNIQUE"))),
         500,
         R"({"code":"internal","message":"internal error: (code: 19) UNIQUE","protocol_version":"1.0"})"},
        {ApiError::internal(OAuthStoreError("unknown client_type: x")), 500,
         R"({"code":"internal","message":"internal error: unknown client_type: x","protocol_version":"1.0"})"},
        {ApiError::internal("key \"broken\""), 500,
         R"({"code":"internal","message":"internal error: key \"broken\"","protocol_version":"1.0"})"},
    };
    // EXPECT lets the loop go on after a wrong case, so one run shows the later mismatches too.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.status(), c.status);
        EXPECT_EQ(c.error.body_json(), c.body);
    }
}

// One refusal value makes both the message, in the form it has always had, and the RFC members.
TEST(ApiError, AnOAuthRefusalAddsErrorAndDescription) {
    using Shown = OAuthRefusal::Shown;
    // The refusal's third value picks what the message shows after "bad request: "; left out, that
    // is code and description, as in "invalid_grant: code expired". It touches the message alone:
    // with Shown::Code the message stops at "invalid_grant", yet error_description still says
    // "unknown code".
    struct Case {
        OAuthRefusal refusal;
        const char* body;
    } cases[] = {
        {{OAuthErrorCode::InvalidGrant, "code expired"},
         R"({"code":"bad_request","message":"bad request: invalid_grant: code expired",)"
         R"("protocol_version":"1.0","error":"invalid_grant","error_description":"code expired"})"},
        {{OAuthErrorCode::InvalidRequest, "missing code", Shown::Description},
         R"({"code":"bad_request","message":"bad request: missing code","protocol_version":"1.0",)"
         R"("error":"invalid_request","error_description":"missing code"})"},
        {{OAuthErrorCode::InvalidGrant, "unknown code", Shown::Code},
         R"({"code":"bad_request","message":"bad request: invalid_grant","protocol_version":"1.0",)"
         R"("error":"invalid_grant","error_description":"unknown code"})"},
        {{OAuthErrorCode::InvalidClientMetadata, "say \"hi\"", Shown::Description},
         R"({"code":"bad_request","message":"bad request: say \"hi\"","protocol_version":"1.0",)"
         R"("error":"invalid_client_metadata","error_description":"say \"hi\""})"},
    };
    for (const auto& c : cases) {
        auto e = ApiError::oauth(c.refusal);
        EXPECT_EQ(e.status(), 400);
        // The error has to give the same reason as the refusal it was built from, whichever form
        // was chosen.
        EXPECT_EQ(e.reason(), c.refusal.reason());
        EXPECT_EQ(e.body_json(), c.body);
    }
    // A plain bad request shares the code and status of a refusal but carries none, so its body
    // ends at protocol_version.
    EXPECT_FALSE(ApiError::bad_request("x").oauth_refusal());
    // The element type of the list is deduced from the first entry, which is why only that one
    // spells out std::pair; the bare braces after it convert to the same type.
    for (auto [code, word] :
         {std::pair{OAuthErrorCode::UnsupportedGrantType, "unsupported_grant_type"},
          {OAuthErrorCode::InvalidScope, "invalid_scope"},
          {OAuthErrorCode::InvalidRedirectUri, "invalid_redirect_uri"}})
        EXPECT_EQ(oauth_code_word(code), word);
}

// Conflict and ValidationFailed occur in no error built above, so this is where their numbers are
// held.
TEST(ApiError, WireCodesKeepTheirStatuses) {
    EXPECT_EQ(code_word(ApiErrorCode::Conflict), "conflict");
    EXPECT_EQ(code_status(ApiErrorCode::Conflict), 409);
    EXPECT_EQ(code_status(ApiErrorCode::ValidationFailed), 422);
    EXPECT_EQ(code_status(ApiErrorCode::RateLimited), 429);
}
