// Brackets after a name, a call, a brace-init or another subscript are
// subscripts, not lambdas.
QCoro::Task<void> subscripts(std::vector<int> values) {
    co_await read(values[0], table[key][1], rows()[2], QByteArray{d}[3], "text"[4], p->items[5]);
    auto* n = new int[co_await count()];
    delete[] n;
}
