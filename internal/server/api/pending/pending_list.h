// The handler factories whose operations this server does not serve yet, one line each:
// TARVIK_PENDING(namespace, factory) takes the program; TARVIK_PENDING_V also takes the API
// version. A package that implements a factory removes its line here and declares it in its own
// header; the route tables do not change.
// No include guard: included once to declare and once to define.

// Login, tokens and credentials.

// Documents.

// Integrations.

// Services.
