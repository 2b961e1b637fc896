#pragma once
// The file store: the content-addressed local store (LocalStorage), content-type sniffing and
// HttpFS, the serving view that reads from the local store or from object storage.

#include "gopkg/filestore/errors.h"
#include "gopkg/filestore/http_fs.h"
#include "gopkg/filestore/local_storage.h"
#include "gopkg/filestore/sniff.h"
