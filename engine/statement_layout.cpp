// The layout rules between statements: what a construct awaits on the next
// line ("{" or a single statement), the if chain a statement completes, what
// a switch block may hold, and the linking of single-statement bodies.
#include "engine/control_ops.h"
#include "engine/keyword_table.h"
#include "engine/statement_compiler.h"

namespace engine {

void StatementCompiler::CheckAwaited(StatementClass cls) {
    switch (awaited_) {
        case Awaiting::kNothing:
            return;
        case Awaiting::kIfBody:
        case Awaiting::kLoopBody:
            if (cls == StatementClass::kOpenBrace || cls == StatementClass::kSimple) return;
            break;
        case Awaiting::kCaseBrace:
            if (cls == StatementClass::kOpenBrace || cls == StatementClass::kCase) return;
            break;
        case Awaiting::kSwitchBrace:
        case Awaiting::kDefaultBrace:
        case Awaiting::kFunctionBody:
            if (cls == StatementClass::kOpenBrace) return;
            break;
    }
    LayoutFail("前面缺少'{'语句");
    EndMissingBody(awaited_);
    awaited_ = Awaiting::kNothing;
}

void StatementCompiler::EndIfBlock() {
    if (st_.ifChains.empty()) return;
    OpenIfChain& chain = st_.ifChains.back();
    if (chain.hasElse) {
        st_.pendingNext = chain.patch;
        st_.ifChains.pop_back();
    } else {
        chain.blockDone = true;
    }
}

void StatementCompiler::EndLoopBlock() {
    if (st_.loops.empty()) return;
    st_.pendingNext.assign(1, st_.loops.back().loop);
    st_.loops.pop_back();
}

void StatementCompiler::EndSwitchBlock() {
    if (st_.switches.empty()) return;
    st_.pendingNext.assign(1, st_.switches.back().op);
    st_.switches.pop_back();
}

// The construct before this statement gets no body: its structure ends
// here as if an empty body had been read.
void StatementCompiler::EndMissingBody(Awaiting awaited) {
    switch (awaited) {
        case Awaiting::kIfBody:
            EndIfBlock();
            break;
        case Awaiting::kLoopBody:
            EndLoopBlock();
            break;
        case Awaiting::kSwitchBrace:
            EndSwitchBlock();
            break;
        case Awaiting::kCaseBrace:
        case Awaiting::kDefaultBrace:
            if (!st_.switches.empty()) {
                st_.switches.back().pendingCases.clear();
                st_.switches.back().pendingDefault = false;
            }
            break;
        case Awaiting::kFunctionBody:
        case Awaiting::kNothing:
            break;
    }
}

// An if chain whose last block has ended is complete at the first statement
// that is not an else if or else of the same block level: everything that
// continues after the chain continues at that statement.
void StatementCompiler::SettleIfChain(StatementClass cls) {
    while (!st_.ifChains.empty() && st_.ifChains.back().blockDone) {
        OpenIfChain& chain = st_.ifChains.back();
        const bool continues = cls == StatementClass::kElseIf || cls == StatementClass::kElse;
        if (continues && chain.level == st_.blockLevel) return;
        st_.pendingNext.insert(st_.pendingNext.end(), chain.patch.begin(), chain.patch.end());
        st_.ifChains.pop_back();
    }
}

void StatementCompiler::CheckSwitchBlock(StatementClass cls) {
    if (st_.switches.empty()) return;
    const OpenSwitch& sw = st_.switches.back();
    if (!sw.blockOpen || st_.blockLevel != sw.level + 1) return;
    if (cls == StatementClass::kCase || cls == StatementClass::kDefault ||
        cls == StatementClass::kOpenBrace || cls == StatementClass::kCloseBrace) {
        return;
    }
    LayoutFail("在一个switch块里只能有case和default语句");
}

// A simple statement right after if, else if, else, while or for is that
// construct's whole body, linked like a block of that one statement.
void StatementCompiler::FinishSingleBody(Awaiting awaited, TagOper* op) {
    auto mark = [](TagOper* body, int level, TagOper* owner) {
        body->blockLevel = level + 1;
        if (body->kind != KeywordKind::kBreak && body->kind != KeywordKind::kContinue) {
            body->blockLink = body;
        }
        body->blockOwner = owner;
        body->singleStatement = 1;
    };
    if (awaited == Awaiting::kIfBody) {
        if (st_.ifChains.empty()) return;
        OpenIfChain& chain = st_.ifChains.back();
        if (op != nullptr) {
            mark(op, chain.level, chain.owner);
            if (chain.hasElse) {
                chain.head->elseTarget = op;
            } else {
                static_cast<TagIf*>(chain.owner)->thenTarget = op;
            }
            chain.patch.push_back(op);
        }
        st_.pendingNext.clear();
        if (chain.hasElse) {
            st_.pendingNext = chain.patch;
            st_.ifChains.pop_back();
        } else {
            chain.blockDone = true;
        }
    } else if (awaited == Awaiting::kLoopBody) {
        if (st_.loops.empty()) return;
        const OpenLoop& open = st_.loops.back();
        if (op != nullptr) {
            mark(op, open.level, open.loop);
            open.loop->bodyTarget = op;
            op->next = open.loop;
        }
        st_.pendingNext.assign(1, open.loop);
        st_.loops.pop_back();
    }
}

}  // namespace engine
