// A mutable lambda with parameters, the call spread over lines.
QCoro::Task<void> overLines(std::function<void(bool)> told) {
    const Status status = co_await backend->write(key,
                                                  [told](Status late) mutable {
                                                      told(late == Status::ok);
                                                  });
}
