#include "kuv/platform/blocking_pool.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace kuv::platform {

struct BlockingPool::Impl {
    explicit Impl(std::size_t n) : pool(n) {}
    boost::asio::thread_pool pool;
};

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

BlockingPool::~BlockingPool() {
    impl_->pool.join();
}

void BlockingPool::post(std::function<void()> task) {
    boost::asio::post(impl_->pool, std::move(task));
}

}  // namespace kuv::platform
