// Query-type detection of a cell predicate's text (about 650 bytes, unfilled, as the engines run
// it for every cell of a page): the seven interpreted patterns it once was, the detection on a
// text it has seen, and on texts it has not (its remembered answers overflow and start anew).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "internal/server/dbpg/fill.h"
#include "tests/internal/server/dbpg/query_type_reference.h"

namespace tarvik::dbpg {
namespace {

std::string CellPredicate(int variant = 0) {
  std::string text =
      "select coalesce((select (pparam.get_param_state(:userid::uuid, :idorg::uuid, :idcls::uuid, :idetap::uuid, "
      ":idprmt) ->> 'edit')::boolean), true) and not exists (select 1 from object_relation_count orc where "
      "orc.id_obj_own = :id_obj::uuid and orc.id_prmt = :id_prmt and orc.id_obj_rlt_cnt = :id_obj_rlt_cnt::uuid and "
      "orc.fix = 1) and coalesce((select s.editable from stage s where s.id_stage = :idetap::uuid), true) and "
      "case when :tbl_prmt = 'op_vl' then (select count(*) from op_vl v where v.id_obj = :id_obj::uuid and v.id_prmt "
      "= :idprmtserv) >= 0 when :tbl_prmt = 'object' then :attr_prmt <> 'id_stage' else true end and "
      "pobj.is_access_class(:userid::uuid, :id_obj::uuid) as result -- ";
  return text + std::to_string(variant);
}

void BM_DetectCellPredicateInterpreted(benchmark::State& state) {
  const std::string text = CellPredicate();
  for (auto _ : state) benchmark::DoNotOptimize(test::ReferenceQueryType(text));
}
BENCHMARK(BM_DetectCellPredicateInterpreted)->Unit(benchmark::kMicrosecond);

void BM_DetectCellPredicateSeen(benchmark::State& state) {
  const std::string text = CellPredicate();
  for (auto _ : state) benchmark::DoNotOptimize(DetectQueryType(text));
}
BENCHMARK(BM_DetectCellPredicateSeen)->Unit(benchmark::kMicrosecond);

void BM_DetectCellPredicateUnseen(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) texts.push_back(CellPredicate(i));  // 13 MB: more than is remembered
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(DetectQueryType(texts[i++ % texts.size()]));
}
BENCHMARK(BM_DetectCellPredicateUnseen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvik::dbpg
