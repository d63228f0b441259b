#pragma once
// How the requests of a POST to "/mcp" are answered: one request's answer, the wait of one whose
// list does not fit its caller's share yet, and a batch's answers made one after another as its
// reply gets to each, so that each of its calls gets what it would get alone. A call's lists are
// admitted to the one admission of the reply (kuv/api/answer_admission.hpp), whose load counts the
// reply's text as it is written and gives it back as the connection takes it: by the time a call
// is made, the lists before it are text, and that text mostly sent.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/state.hpp"
#include "kuv/http/response.hpp"
#include "kuv/mcp/server.hpp"
#include "transport/reply_pieces.hpp"

namespace kuv::mcp {

// One request's answer; a failure inside it is its error, the session going on.
RpcAnswer answer_request(const McpServer& server, std::string_view method, std::string_view params,
                         const CallerContext& caller);

// The wait of a request whose list did not fit its caller's share now but may once other answers
// are taken, first refused at `since`: it is made again once it may (api::room_wait). None when
// its list was not refused so, or once it may wait no more: its answer stands, the tool's busy
// error then, or the answer_share error of a list that could never fit. `held` is what the
// request's own answer keeps meanwhile (the room for a batch's text), which the wait counts.
std::optional<http::RunAgain> list_room_wait(const api::AppState& state,
                                             const api::AnswerAdmission& admission,
                                             std::size_t held,
                                             std::chrono::steady_clock::time_point since,
                                             const boost::asio::any_io_executor& executor);

// The requests of one batch, answered in order by answer() as its reply (ReplyPieces) gets to
// each, once the connection has taken the text before it but the room a list keeps for its text.
// A call whose list does not fit waits as it would alone, then is its busy error. A call made once
// some of the reply went out checks first, once for the batch, that the caller's device may still
// be used, and each then that no deletion of it has ended the reply since: a call made after a
// deletion is not run. `done` runs once the last request is answered, or the batch is dropped,
// whichever comes first. Used by one thread at a time.
class BatchAnswers {
  public:
    struct Request {
        std::string method;
        std::string id;  // as its JSON text
        std::string params;
    };

    BatchAnswers(McpServer server, std::shared_ptr<const api::AppState> state,
                 const CallerContext& caller, std::vector<Request> requests,
                 boost::asio::any_io_executor executor, std::function<void()> done);
    ~BatchAnswers();
    BatchAnswers(const BatchAnswers&) = delete;
    BatchAnswers& operator=(const BatchAnswers&) = delete;

    std::vector<std::string> ids() const;
    const api::AnswerAdmission& admission() const { return admission_; }
    // The answer to the request at `at` (in order, each until it is answered), or its wait.
    ReplyPieces::Made answer(std::size_t at, bool streamed);

  private:
    // What a call is answered with instead of being run: the caller's device was deleted, or
    // could not be checked.
    std::optional<RpcAnswer> refusal(bool streamed);
    void end();

    McpServer server_;
    std::shared_ptr<const api::AppState> state_;
    api::AnswerAdmission admission_;
    CallerContext caller_;  // its answers admitted to admission_
    std::vector<Request> requests_;
    boost::asio::any_io_executor executor_;
    std::function<void()> done_;
    std::optional<std::chrono::steady_clock::time_point> waiting_since_;  // of the call at hand
    bool checked_ = false;  // the device checked once some of the reply went out
};

}  // namespace kuv::mcp
