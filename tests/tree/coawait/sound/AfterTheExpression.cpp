// Lambdas after the co_await expression has ended: after its statement's
// ';', after the parenthesis that closes an if's condition, in the body.
QCoro::Task<void> afterExpression(std::shared_ptr<int> p) {
    co_await ready(QByteArray{d}); auto next = [p] { use(p); };
    if (co_await ready(Limits{1, 2})) {
        auto then = [p] { use(p); };
        then();
    }
    for (const auto& item : co_await list()) [p, item] { use(p, item); }();
}
