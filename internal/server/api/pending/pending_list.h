// The handler factories whose operations this server does not serve yet, one line each:
// TARVIK_PENDING(namespace, factory) takes the program; TARVIK_PENDING_V also takes the API
// version. A package that implements a factory removes its line here and declares it in its own
// header; the route tables do not change.
// No include guard: included once to declare and once to define.

// Login, tokens and credentials.

// Documents.

// Integrations.
TARVIK_PENDING(ext1c, ReceiveObjects)
TARVIK_PENDING(api::ext, SubmitData)
TARVIK_PENDING(api::ext, ReceiveAcsEvents)

// Services.
TARVIK_PENDING(serv, GetListTable)
TARVIK_PENDING(serv, GetList)
TARVIK_PENDING(serv, ApplyMassChange)
TARVIK_PENDING(serv, TableAdd)
TARVIK_PENDING(serv, TableDel)
TARVIK_PENDING(serv, GetTabs)
TARVIK_PENDING(serv, GetListGantt)
TARVIK_PENDING(serv, TableAddAll)
TARVIK_PENDING(serv, GetService)
TARVIK_PENDING(serv, TableDeleteAllRows)
TARVIK_PENDING(serv, TableSetColumns)
TARVIK_PENDING(serv, TableSetGroups)
TARVIK_PENDING(serv, TableExport)
TARVIK_PENDING(serv, CreateReport)
TARVIK_PENDING(serv, GetDependParam)
TARVIK_PENDING(serv, ExecAction)
