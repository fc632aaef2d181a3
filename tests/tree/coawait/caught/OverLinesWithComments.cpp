// Spread over lines, with comments and texts that hold brackets, braces,
// a ';' and a "//" between the co_await and the lambda.
QCoro::Task<void> overLinesWithComments(std::shared_ptr<int> s) {
    co_await client->post(QStringLiteral("https://host/path?a=b;c=(d)"),  // a reply { comes later ;
                          Packet{header, /* ) the body } */ body},
                          '}',
                          [s = std::move(s)](Status status) {
                              use(s, status);
                          });
}
